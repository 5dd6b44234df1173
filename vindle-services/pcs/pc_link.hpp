#pragma once
// Another PC's phone-remote link, read strictly, and the rule that keeps calls on the user's own
// network.

#include <cstdint>
#include <string>
#include <string_view>

#include "vindle_core/result.hpp"
#include "vindle_io/net/ip_address.hpp"
#include "vindle_services/remote_network.hpp"

namespace vindle::pcs {

inline constexpr std::size_t MAX_CODE_BYTES = 128;

struct PcLink {
  std::string host;  // lower-cased (ASCII letters)
  std::uint16_t port = REMOTE_DEFAULT_PORT;
  std::string code;
};

// "http://host[:port]/?t=code" and the forms around it; failure: "not an Auravindle remote
// link: {}" with the fault, including "only PCs on your own network or Tailscale can be
// controlled" for a host outside the private-network rule or port 0.
vindle_core::Result<PcLink> parse_pc_link(std::string_view link);

// Private IPv4 ranges, loopback, link-local and Tailscale's 100.64/10; ::1 and fc00::/7.
bool private_address(const vindle_io::IpAddress& address);
// A link host: an IPv4 address under private_address, or a .local / .ts.net name of letters,
// digits, "-" and ".".
bool private_host(std::string_view host);

}  // namespace vindle::pcs
