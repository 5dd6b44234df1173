/*
 * Binds a UDP socket and hands it to a detached thread that loops over incoming datagrams and
 * sends the prepared reply to whoever sent the exact probe. The caller keeps a share of the flag
 * and can switch the answers on and off while the thread runs.
 */
#include "discover/responder.hpp"

#include <array>
#include <cstring>
#include <system_error>
#include <thread>

#include "vindle_io/thread_name.hpp"

namespace vindle::discover {

void answer_probes(std::span<const std::uint8_t> reply, vindle_io::UdpSocket& socket,
                   const std::atomic<bool>& discoverable) {
  std::array<std::uint8_t, PROBE_BUFFER_BYTES> buffer;
  for (;;) {
    const vindle_io::UdpSocket::Received received = socket.receive(buffer);
    if (received.kind != vindle_io::UdpSocket::Received::Kind::Datagram) continue;
    // Read after each datagram, so probes that arrive while the flag is off are consumed and not
    // answered later.
    if (!discoverable.load(std::memory_order_relaxed)) continue;
    if (received.size != PROBE.size() || std::memcmp(buffer.data(), PROBE.data(), PROBE.size()) != 0) continue;
    (void)socket.send_to(reply, received.from);
  }
}

vindle_core::Result<std::uint16_t> start_responder(const vindle_io::IpAddress& bind, std::uint16_t port,
                                                   std::shared_ptr<std::atomic<bool>> discoverable,
                                                   std::string reply) {
  auto socket = vindle_io::UdpSocket::bind({bind, port});
  if (!socket) return socket.failure();
  // Has to be read before the socket is moved into the thread.
  const std::uint16_t bound = socket.value().local_port().value_or(port);
  try {
    // The thread owns socket and reply and shares the flag, so the references given to
    // answer_probes outlive this call.
    std::thread([socket = std::move(socket.value()), reply = std::move(reply),
                 discoverable = std::move(discoverable)]() mutable {
      vindle_io::name_this_thread("vindle-discover");
      answer_probes({reinterpret_cast<const std::uint8_t*>(reply.data()), reply.size()}, socket, *discoverable);
    }).detach();
  } catch (const std::system_error& error) {
    return vindle_core::fail(vindle_io::system_error_text(error.code().value()));
  }
  return bound;
}

}  // namespace vindle::discover
