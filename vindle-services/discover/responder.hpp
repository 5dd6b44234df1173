#pragma once
// The discovery responder: answers every exact probe with this PC's reply while the
// discoverable flag is on, on its own detached thread "vindle-discover" for the life of the process.

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "vindle_core/result.hpp"
#include "vindle_io/net/ip_address.hpp"
#include "vindle_io/net/udp_socket.hpp"

namespace vindle::discover {

inline constexpr std::string_view PROBE = "AURAVINDLE?1";
inline constexpr std::size_t PROBE_BUFFER_BYTES = 64;

// Binds (bind, port) with no socket options and starts the thread with the reply bytes, which are
// written once here. Gives the bound port (the system's choice when port is 0), or the system's
// error text of the bind or of the thread start.
vindle_core::Result<std::uint16_t> start_responder(const vindle_io::IpAddress& bind, std::uint16_t port,
                                                   std::shared_ptr<std::atomic<bool>> discoverable,
                                                   std::string reply);

// The thread's body; never returns. Every receive and send error is ignored; a datagram over
// PROBE_BUFFER_BYTES is never a probe.
[[noreturn]] void answer_probes(std::span<const std::uint8_t> reply, vindle_io::UdpSocket& socket,
                                const std::atomic<bool>& discoverable);

}  // namespace vindle::discover
