#pragma once
// Which IPv4 addresses of this PC count as network adapters, and where the discovery probe goes.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "vindle_io/net/ip_address.hpp"
#include "vindle_services/remote_network.hpp"

namespace vindle::discover {

// An up interface's IPv4 address (host order) with its netmask; none for loopback (127/8) and
// link-local (169.254/16) addresses. The broadcast address is the address with every host bit set.
std::optional<NetAdapter> ipv4_adapter(std::string name, std::uint32_t address, std::uint32_t netmask);

// Where a scan from bind sends its probes: each adapter's broadcast address when bind is
// unspecified or is that adapter's address, then always 255.255.255.255; all on DISCOVERY_PORT.
std::vector<vindle_io::SocketAddress> discovery_targets(const std::vector<NetAdapter>& adapters,
                                                        const vindle_io::IpAddress& bind);

}  // namespace vindle::discover
