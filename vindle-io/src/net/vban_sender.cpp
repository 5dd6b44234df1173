/*
 * Turns an output entry into a sender with its own bound socket, then sends blocks of audio
 * through it. new_vban_sender checks the entry before it opens the socket, so a refused entry
 * leaves nothing behind. For each block, send_vban_block folds the planes to stereo, cuts that
 * into packets, spreads each piece over the stream's channels, and builds and sends the datagram.
 * It returns nothing to its caller: successes and failures are told through the sender's stats.
 */
#include "vindle_io/net/vban_sender.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "vindle_core/excerpt.hpp"
#include "vindle_core/dsp/clip.hpp"

namespace vindle_io {

namespace {

// Where a sender's socket is bound: the chosen adapter when it and the destination are IPv4,
// otherwise every adapter of the destination's family.
IpAddress sender_local_address(const IpAddress& bind_ip, const IpAddress& destination) {
  if (bind_ip.is_v4() && destination.is_v4()) return bind_ip;
  return destination.is_v4() ? IpAddress::unspecified_v4() : IpAddress::unspecified_v6();
}

// What became of one packet: a build error, or the send's error number (0: sent), and the
// datagram's size.
struct PacketOutcome {
  vindle_vban::BuildError build = vindle_vban::BuildError::None;
  int send_error = 0;
  std::size_t bytes = 0;
  bool sent() const { return build == vindle_vban::BuildError::None && send_error == 0; }
};

PacketOutcome build_and_send(UdpSocket& socket, const SocketAddress& to, const vindle_vban::PacketView& packet,
                             std::span<std::uint8_t, vindle_vban::VBAN_MAX_PACKET> buffer) {
  const vindle_vban::BuiltDatagram built = vindle_vban::build_vban_datagram(packet, buffer);
  // A build error returns before the socket is used, with send_error still 0, so sent() has to
  // check both fields.
  if (built.error != vindle_vban::BuildError::None) return {built.error, 0, 0};
  return {vindle_vban::BuildError::None, socket.send_to(buffer.first(built.size), to), built.size};
}

}  // namespace

vindle_core::Result<VbanSender> new_vban_sender(const vindle_core::VbanOut& entry, std::uint64_t index,
                                                const IpAddress& bind_ip, std::uint32_t engine_rate) {
  using vindle_core::fail;
  // Buses count from 0 in the entry and from 1 in the message: bus 7 is the last accepted, and bus
  // 8 is refused as "bus 9".
  if (entry.bus > 7) return fail(fmt::format("VBAN out: bus {} out of range", entry.bus + 1));
  if (entry.strip && *entry.strip > 7) return fail("VBAN out: input out of range");
  if (entry.name.size() > vindle_vban::VBAN_NAME_SIZE) {
    return fail(fmt::format("VBAN out: stream name {} is over 16 bytes", vindle_core::excerpt(entry.name)));
  }
  if (entry.channels < 1 || entry.channels > VBAN_MAX_SEND_CHANNELS) {
    return fail(fmt::format("VBAN out: {} channels (1 to 8 allowed)", entry.channels));
  }
  auto to = parse_socket_address(entry.to);
  if (!to) return fail(fmt::format("VBAN out: bad address {}: {}", vindle_core::excerpt(entry.to), to.error()));
  const IpAddress local = sender_local_address(bind_ip, to.value().ip);
  // Port 0 lets the system pick a free local port, so several senders can share one adapter
  // address.
  auto socket = UdpSocket::bind(SocketAddress{local, 0});
  if (!socket) return fail(fmt::format("VBAN out: cannot use adapter {}: {}", to_string(local), socket.error()));

  VbanSender sender;
  sender.stats = new_stream_stats(StreamDir::Out, index, entry.name);
  sender.stats->set_peer(entry.to);
  sender.stats->rate = engine_rate;
  sender.stats->channels = entry.channels;
  sender.stats->format = entry.format;
  sender.strip = entry.strip;
  sender.name = entry.name;
  sender.to = to.value();
  sender.socket = std::move(socket.value());
  sender.bus = entry.bus;
  sender.channels = entry.channels;
  sender.rate = engine_rate;
  sender.format = entry.format;
  return sender;
}

std::size_t expand_channels(std::span<const float> stereo, std::size_t channels, std::span<float> out) {
  if (channels == 0) return 0;
  const std::size_t frames = std::min(stereo.size() / 2, out.size() / channels);
  for (std::size_t j = 0; j < frames; ++j) {
    const float left = stereo[2 * j];
    const float right = stereo[2 * j + 1];
    if (channels == 1) {
      out[j] = (left + right) * 0.5f;
      continue;
    }
    for (std::size_t c = 0; c < channels; ++c) out[j * channels + c] = c % 2 == 0 ? left : right;
  }
  return frames * channels;
}

void send_vban_block(VbanSender& sender, const BlockPlanes& planes) {
  VbanSender::Scratch& scratch = *sender.scratch;
  vindle_core::fold_to_stereo(planes[0], planes[1], planes[2], planes[3], BLOCK_FRAMES, scratch.stereo.data());

  StreamStatsCell& stats = *sender.stats;
  stats.raise_peak(scratch.stereo);
  const std::size_t frames_per_packet = vindle_vban::vban_frames_per_packet(sender.channels, sender.format);
  // The last packet carries what remains: were a block 480 frames and a packet 256, the packets
  // would hold 256 and 224. The step has to be above zero for the loop to advance.
  for (std::size_t first = 0; first < BLOCK_FRAMES; first += frames_per_packet) {
    const std::size_t frames = std::min(frames_per_packet, BLOCK_FRAMES - first);
    const std::span<const float> chunk(scratch.stereo.data() + 2 * first, 2 * frames);
    const std::size_t count = expand_channels(chunk, sender.channels, scratch.samples);
    const vindle_vban::PacketView packet{sender.name,
                                         std::span<const float>(scratch.samples.data(), count),
                                         sender.channels,
                                         sender.rate,
                                         sender.frame_counter,
                                         sender.format};
    ++sender.frame_counter;  // numbers every packet, sent or not; wraps to 0

    const PacketOutcome outcome = build_and_send(sender.socket, sender.to, packet, scratch.datagram);
    if (outcome.sent()) {
      StreamStatsCell::add(stats.bytes, outcome.bytes);
      stats.set_last(std::chrono::steady_clock::now());
      stats.send_failed.store(false, std::memory_order_relaxed);
      // Counted last and with release order, so a reader that sees the new count through an
      // acquire load also sees the bytes, time and flag stored before it.
      StreamStatsCell::add(stats.packets, 1, std::memory_order_release);
      continue;
    }
    StreamStatsCell::add(stats.lost, 1);
    const VbanSender::Failure failure{outcome.build, outcome.send_error};
    // A success does not reset last_failure, so the same failure coming back after good packets
    // leaves the text alone; send_failed is what tells whether the latest packet went out.
    if (failure != sender.last_failure) {
      // The text only when the failure differs from the one shown: the same one repeats per packet.
      char text[192];
      stats.set_error(outcome.build != vindle_vban::BuildError::None ? build_error_text(outcome.build)
                                                                     : system_error_text(outcome.send_error, text));
      sender.last_failure = failure;
    }
    stats.send_failed.store(true, std::memory_order_relaxed);
  }
}

}  // namespace vindle_io
