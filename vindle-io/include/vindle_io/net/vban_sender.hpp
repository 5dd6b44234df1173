#pragma once
// Outgoing VBAN streams. The mixer thread hands every sender each finished block as four
// planes; the sender folds them to stereo, spreads the stereo over its channel count, cuts the
// block into numbered packets and sends them without waiting, keeping its statistics.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "vindle_core/preset.hpp"
#include "vindle_core/dsp/planes.hpp"
#include "vindle_core/result.hpp"
#include "vindle_io/net/ip_address.hpp"
#include "vindle_io/net/stream_stats.hpp"
#include "vindle_io/net/udp_socket.hpp"
#include "vindle_vban/packet.hpp"

namespace vindle_io {

using vindle_core::dsp::BLOCK_FRAMES;  // frames of one mixer block
inline constexpr std::size_t VBAN_MAX_SEND_CHANNELS = 8;

// Front left, front right, rear left, rear right: BLOCK_FRAMES floats each.
using BlockPlanes = std::array<const float*, 4>;

struct VbanSender {
  std::optional<std::size_t> strip;  // set: this strip is sent instead of the bus
  std::string name;
  SocketAddress to;
  UdpSocket socket;
  SharedStreamStats stats;
  std::size_t bus = 0;
  std::size_t channels = 1;
  std::uint32_t rate = 48000;
  std::uint32_t frame_counter = 0;  // number of the next packet
  Format format = Format::Float32;

  // The failure whose text the statistics show: a build error, or the send's error number.
  struct Failure {
    vindle_vban::BuildError build = vindle_vban::BuildError::None;
    int send_error = 0;
    bool operator==(const Failure&) const = default;
  };
  std::optional<Failure> last_failure;

  // Working memory for one block, made once so that sending allocates nothing.
  struct Scratch {
    std::array<float, 2 * BLOCK_FRAMES> stereo;
    std::array<float, VBAN_MAX_SEND_CHANNELS * BLOCK_FRAMES> samples;
    std::array<std::uint8_t, vindle_vban::VBAN_MAX_PACKET> datagram;
  };
  std::unique_ptr<Scratch> scratch = std::make_unique<Scratch>();
};

// Checks an enabled vban_out entry and sets up its stream: statistics record ("out", index,
// name, with peer, rate, channels and format filled in) and a socket bound to port 0 on the
// adapter that fits the destination. Failure: the start's sentence for the first failing check.
vindle_core::Result<VbanSender> new_vban_sender(const vindle_core::VbanOut& entry, std::uint64_t index,
                                                const IpAddress& bind_ip, std::uint32_t engine_rate);

// Sends one block; reports nothing to the caller. Allocation-free; never waits for the network.
void send_vban_block(VbanSender& sender, const BlockPlanes& planes);

// Interleaved samples of channels per frame: mono is (L + R) / 2; otherwise even channels carry
// left and odd channels right. Expands as many frames as out holds; returns the floats written.
std::size_t expand_channels(std::span<const float> stereo, std::size_t channels, std::span<float> out);

}  // namespace vindle_io
