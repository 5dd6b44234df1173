/*
 * Binds a UDP port for a limited time, parses what arrives as VBAN and returns a snapshot of the
 * streams heard; a failed bind or timeout setup is returned instead.
 */
#include "vindle_io/net/vban_scan.hpp"

#include <array>

#include "vindle_io/net/udp_socket.hpp"
#include "vindle_io/net/vban_port.hpp"
#include "vindle_vban/packet.hpp"

namespace vindle_io {

vindle_core::Result<std::vector<HeardStream>> scan_vban_port(const IpAddress& bind_ip, std::uint16_t port,
                                                             std::chrono::milliseconds duration,
                                                             const MonotonicClock& clock) {
  auto socket = UdpSocket::bind(SocketAddress{bind_ip, port});
  if (!socket) return socket.failure();
  // Without a read timeout a silent port would hold receive() and the loop would not get back to
  // its clock check. A scan can therefore overrun its duration by about one timeout.
  if (auto timeout = socket.value().set_read_timeout(VBAN_SCAN_READ_TIMEOUT); !timeout) return timeout.failure();

  HeardList heard;
  const Instant start = clock.now();
  std::array<std::uint8_t, VBAN_DATAGRAM_BUFFER> buffer;
  vindle_vban::VbanPacket packet;
  while (clock.now() - start < duration) {
    const UdpSocket::Received received = socket.value().receive(buffer);
    if (received.kind != UdpSocket::Received::Kind::Datagram) continue;
    const std::span<const std::uint8_t> datagram(buffer.data(), received.size);
    if (vindle_vban::parse_vban_into(datagram, packet) != vindle_vban::ParseError::None) continue;
    record_heard(heard, packet, received.from.ip, port);
  }
  return heard_snapshot(heard);
}

}  // namespace vindle_io
