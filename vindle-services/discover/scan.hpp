#pragma once
// The discovery scan: the probe to every target, then the replies of other copies for a while.

#include <chrono>
#include <vector>

#include "vindle_core/result.hpp"
#include "vindle_io/net/ip_address.hpp"
#include "vindle_services/remote_network.hpp"

namespace vindle::discover {

inline constexpr std::chrono::milliseconds SCAN_RECEIVE_TIMEOUT{100};
inline constexpr std::size_t SCAN_BUFFER_BYTES = 1024;

// Probes the targets of discovery_targets(adapters, bind) from (bind, any port) and lists the
// copies that answered within wait, in the order their first replies came, each with the
// address it answered from; this PC's own adapter addresses are left out. Failure: the system's
// error text of the socket set-up.
vindle_core::Result<std::vector<Peer>> scan_peers(const std::vector<NetAdapter>& adapters,
                                                  const vindle_io::IpAddress& bind, std::chrono::milliseconds wait);

}  // namespace vindle::discover
