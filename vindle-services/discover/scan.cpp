/*
 * Sends the probe from one socket to every discovery target, then collects replies on that same
 * socket until the time is up. take_reply decides what is listed, and this PC's own answers are
 * removed at the end.
 */
#include "discover/scan.hpp"

#include <algorithm>
#include <array>
#include <string_view>

#include "discover/adapters.hpp"
#include "discover/replies.hpp"
#include "discover/responder.hpp"
#include "vindle_io/net/udp_socket.hpp"

namespace vindle::discover {

vindle_core::Result<std::vector<Peer>> scan_peers(const std::vector<NetAdapter>& adapters,
                                                  const vindle_io::IpAddress& bind, std::chrono::milliseconds wait) {
  using Clock = std::chrono::steady_clock;
  auto opened = vindle_io::UdpSocket::bind({bind, 0});
  if (!opened) return opened.failure();
  vindle_io::UdpSocket& socket = opened.value();
  if (auto allowed = socket.allow_broadcast(); !allowed) return allowed.failure();
  // Lets receive return without a datagram, so the loop below gets to look at the clock.
  if (auto timed = socket.set_read_timeout(SCAN_RECEIVE_TIMEOUT); !timed) return timed.failure();

  const std::span<const std::uint8_t> probe{reinterpret_cast<const std::uint8_t*>(PROBE.data()), PROBE.size()};
  // A failed send is ignored, so one unreachable target does not end the scan.
  for (const vindle_io::SocketAddress& target : discovery_targets(adapters, bind)) (void)socket.send_to(probe, target);

  const Clock::time_point start = Clock::now();
  std::vector<Peer> peers;
  std::array<std::uint8_t, SCAN_BUFFER_BYTES> buffer;
  // The time is checked only between receives: with a wait of 1000 ms, a receive begun at 990 ms
  // may last until about 1090.
  while (Clock::now() - start < wait) {
    const vindle_io::UdpSocket::Received received = socket.receive(buffer);
    if (received.kind != vindle_io::UdpSocket::Received::Kind::Datagram) continue;
    take_reply(std::string_view(reinterpret_cast<const char*>(buffer.data()), received.size),
               vindle_io::to_string(received.from.ip), peers);
  }
  drop_own(peers, adapters);
  return peers;
}

}  // namespace vindle::discover
