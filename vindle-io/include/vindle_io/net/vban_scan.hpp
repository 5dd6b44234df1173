#pragma once
// Listening on one UDP port for a while to list the VBAN streams that arrive there.

#include <chrono>
#include <cstdint>
#include <vector>

#include "vindle_core/result.hpp"
#include "vindle_io/monotonic_clock.hpp"
#include "vindle_io/net/heard_streams.hpp"
#include "vindle_io/net/ip_address.hpp"

namespace vindle_io {

inline constexpr std::chrono::milliseconds VBAN_SCAN_READ_TIMEOUT{50};

// The streams heard on (bind_ip, port) during duration (plus at most one read timeout).
// Fails only at the start, with the system's text of binding or of setting the timeout.
vindle_core::Result<std::vector<HeardStream>> scan_vban_port(const IpAddress& bind_ip, std::uint16_t port,
                                                             std::chrono::milliseconds duration,
                                                             const MonotonicClock& clock = steady_clock());

}  // namespace vindle_io
