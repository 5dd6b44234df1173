#pragma once
// One call to another PC's phone remote: the link checked, one connection, one request, the whole
// reply within fixed limits, and one value or one plain sentence back.

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pcs/pc_link.hpp"
#include "remote/tcp_listener.hpp"
#include "vindle_core/json_read.hpp"
#include "vindle_core/result.hpp"
#include "vindle_io/net/ip_address.hpp"

namespace vindle::pcs {

struct PcCallLimits {
  std::chrono::milliseconds connect{3000};  // per connection attempt
  std::chrono::milliseconds idle{3000};     // one read or write without data
  std::chrono::milliseconds reading{3000};  // the whole reply, from the end of the request
  std::size_t max_reply = 1'048'576;
  std::size_t piece = 16'384;
};

// A connected stream socket; closes its descriptor.
using Connection = remote::UniqueFd;

// What a call needs of the system; tests replace any of it.
struct PcCallSystem {
  using Clock = std::chrono::steady_clock;
  // The host's socket addresses in the resolver's order; failure: any text (the call words its own).
  std::function<vindle_core::Result<std::vector<vindle_io::SocketAddress>>(const std::string& host, std::uint16_t port)>
      resolve;
  // A connection within the time given; failure: the system's error text.
  std::function<vindle_core::Result<Connection>(const vindle_io::SocketAddress& to, std::chrono::milliseconds limit)>
      connect;
  std::function<Clock::time_point()> now;
  PcCallLimits limits;
};

// The system resolver, a non-blocking connect bounded by poll, and the steady clock.
PcCallSystem system_pc_calls();

// The request bytes: GET /api/state without an action, POST /api/action with its compact JSON.
std::string pc_request(const PcLink& link, const std::optional<vindle_core::Json>& action);

// The other PC's JSON answer (null for 204) or the sentence of the step that failed.
vindle_core::Result<vindle_core::Json> call_pc(std::string_view link, const std::optional<vindle_core::Json>& action,
                                               const PcCallSystem& system);

}  // namespace vindle::pcs
