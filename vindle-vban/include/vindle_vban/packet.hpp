#pragma once
// VBAN audio packets (uncompressed PCM only): the datagram layout, the sample-rate table, the
// sample formats and the size limits, and the two conversions between a packet and its bytes.
//
// The *_into forms reuse the caller's storage and allocate nothing once it is large enough, so
// the mixer thread and the receiver threads can use them per packet.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "vindle_core/preset.hpp"
#include "vindle_core/result.hpp"

namespace vindle_vban {

using vindle_core::Format;

inline constexpr std::size_t VBAN_HEADER_SIZE = 28;
inline constexpr std::size_t VBAN_MAX_DATA = 1436;  // sample bytes per packet
inline constexpr std::size_t VBAN_MAX_PACKET = VBAN_HEADER_SIZE + VBAN_MAX_DATA;
inline constexpr std::size_t VBAN_MAX_FRAMES = 256;
inline constexpr std::size_t VBAN_MAX_CHANNELS = 256;
inline constexpr std::size_t VBAN_NAME_SIZE = 16;
// Decoded samples are held within +-2^15: far beyond full scale (1.0), so any real signal passes,
// yet a packet of huge floats cannot overflow what it feeds.
inline constexpr float VBAN_SAMPLE_LIMIT = 32768.0f;

// Index -> Hz; indexes 21 to 31 are invalid.
inline constexpr std::array<std::uint32_t, 21> VBAN_SAMPLE_RATES = {
    6000,  12000,  24000,  48000,  96000,  192000, 384000, 8000,   16000,  32000, 64000,
    128000, 256000, 512000, 11025, 22050, 44100,  88200,  176400, 352800, 705600};

// The table index of a rate, none when VBAN cannot carry it.
std::optional<std::uint8_t> vban_rate_index(std::uint32_t rate);

// Frames of one packet so that channels x format fit VBAN_MAX_DATA (0 channels counts as 1);
// 0 when not even one frame fits.
std::size_t vban_frames_per_packet(std::size_t channels, Format format);

struct VbanPacket {
  std::string name;
  std::vector<float> samples;  // interleaved frame by frame
  std::uint32_t channels = 1;
  std::uint32_t sample_rate = 48000;
  std::uint32_t frame_counter = 0;
  Format format = Format::Float32;

  bool operator==(const VbanPacket&) const = default;
};

// --- Building ------------------------------------------------------------------------------

enum class BuildError : std::uint8_t { None, BadLayout, TooLarge, BadRate, LongName };
const char* build_error_text(BuildError error);

// What goes into one datagram; the samples are borrowed.
struct PacketView {
  std::string_view name;
  std::span<const float> samples;
  std::size_t channels = 1;
  std::uint32_t sample_rate = 48000;
  std::uint32_t frame_counter = 0;
  Format format = Format::Float32;
};

// A packet's fields as a view (borrowing its name and samples).
PacketView packet_view(const VbanPacket& packet);

struct BuiltDatagram {
  std::size_t size = 0;  // bytes written to the output
  BuildError error = BuildError::None;
};

// Writes the datagram into out (VBAN_MAX_PACKET bytes always suffice). Allocation-free.
BuiltDatagram build_vban_datagram(const PacketView& packet, std::span<std::uint8_t, VBAN_MAX_PACKET> out);

vindle_core::Result<std::vector<std::uint8_t>> build_vban_packet(const VbanPacket& packet);

// --- Parsing -------------------------------------------------------------------------------

enum class ParseError : std::uint8_t { None, NotVban, NotAudio, BadRate, BadFormat, SizeMismatch };
const char* parse_error_text(ParseError error);

// Decodes into out, reusing its name and sample storage. Non-finite decoded samples become 0,
// finite ones are held within +-VBAN_SAMPLE_LIMIT.
ParseError parse_vban_into(std::span<const std::uint8_t> datagram, VbanPacket& out);

vindle_core::Result<VbanPacket> parse_vban_packet(std::span<const std::uint8_t> datagram);

}  // namespace vindle_vban
