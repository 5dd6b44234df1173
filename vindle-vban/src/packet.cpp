/*
 * Converts between audio packets and VBAN datagrams. Both directions check the header fields first
 * and write their output only when all checks have passed. The 28-byte header holds the magic, one
 * byte each for rate index, frames less one, channels less one and format, then the name at offset
 * 8 and the frame counter at 24; the samples follow. The functions that return a Result wrap the
 * ones that reuse storage and turn their error codes into text.
 */
#include "vindle_vban/packet.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <string_view>

#include "vindle_core/utf8.hpp"

namespace vindle_vban {

// Float samples are copied byte for byte.
static_assert(std::endian::native == std::endian::little);

namespace {

constexpr std::uint8_t MAGIC[4] = {'V', 'B', 'A', 'N'};

// Low byte first, whatever the alignment of out: 0x01020304 is written as 04 03 02 01.
void put_u32(std::uint8_t* out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

std::uint32_t get_u32(const std::uint8_t* in) {
  // The bytes are widened before the shift, so a top byte of 0x80 or more does not land in the
  // sign bit of an int.
  return std::uint32_t{in[0]} | std::uint32_t{in[1]} << 8 | std::uint32_t{in[2]} << 16 | std::uint32_t{in[3]} << 24;
}

// Round half away from zero, then saturate; NaN gives 0.
template <class Int, class Real>
Int to_int(Real scaled) {
  if (std::isnan(scaled)) return 0;
  const Real rounded = std::round(scaled);
  // Both limits are handled before the cast, because converting a floating-point value outside the
  // integer's range is undefined.
  if (rounded <= static_cast<Real>(std::numeric_limits<Int>::min())) return std::numeric_limits<Int>::min();
  if (rounded >= static_cast<Real>(std::numeric_limits<Int>::max())) return std::numeric_limits<Int>::max();
  return static_cast<Int>(rounded);
}

// Full scale is 2^n - 1 so that +1 and -1 encode symmetrically.
std::uint8_t* encode_sample(float value, Format format, std::uint8_t* out) {
  // NaN goes around the clamp: the integer formats turn it into 0 through to_int, the float
  // formats send it as it is, and the parser replaces it with 0.
  const float x = std::isnan(value) ? value : std::clamp(value, -1.0f, 1.0f);
  switch (format) {
    case Format::Int16: {
      // The unsigned cast gives the two's complement bits to split into bytes: -1.0 becomes
      // -32767, or 0x8001, and is sent as 01 80.
      const auto v = static_cast<std::uint16_t>(to_int<std::int16_t>(x * 32767.0f));
      out[0] = static_cast<std::uint8_t>(v);
      out[1] = static_cast<std::uint8_t>(v >> 8);
      return out + 2;
    }
    case Format::Int24: {
      // Only the low three bytes are sent. -1.0 gives 0xFF800001 and goes out as 01 00 80; the
      // dropped top byte merely repeats the sign.
      const auto v = static_cast<std::uint32_t>(to_int<std::int32_t>(x * 8388607.0f));
      out[0] = static_cast<std::uint8_t>(v);
      out[1] = static_cast<std::uint8_t>(v >> 8);
      out[2] = static_cast<std::uint8_t>(v >> 16);
      return out + 3;
    }
    case Format::Int32:
      // Done in double because a float cannot hold 2147483647 exactly and would round it up to
      // 2^31.
      put_u32(out, static_cast<std::uint32_t>(to_int<std::int32_t>(static_cast<double>(x) * 2147483647.0)));
      return out + 4;
    case Format::Float32:
      std::memcpy(out, &x, 4);
      return out + 4;
    case Format::Float64: {
      const double wide = x;
      std::memcpy(out, &wide, 8);
      return out + 8;
    }
  }
  return out;
}

// One received sample as a float; a value that is not finite becomes 0 and a huge one is held
// at VBAN_SAMPLE_LIMIT, so that neither can poison the filters and level detectors downstream.
template <Format F>
float decode_sample(const std::uint8_t* in) {
  float value = 0.0f;
  if constexpr (F == Format::Int16) {
    const auto v = static_cast<std::int16_t>(static_cast<std::uint16_t>(in[0] | in[1] << 8));
    // Dividing by 2^15, not 2^15 - 1, keeps the lowest code in range: -32768 gives exactly -1.0,
    // and 32767 just under 1.0.
    return static_cast<float>(v) * (1.0f / 32768.0f);
  } else if constexpr (F == Format::Int24) {
    // Place the three bytes at the top of a 32-bit word and shift back to sign-extend.
    const auto word = static_cast<std::int32_t>(std::uint32_t{in[0]} << 8 | std::uint32_t{in[1]} << 16 |
                                                std::uint32_t{in[2]} << 24);
    // Bytes 00 00 80 form 0x80000000; shifted back that is -8388608, which scales to -1.0.
    return static_cast<float>(word >> 8) * (1.0f / 8388608.0f);
  } else if constexpr (F == Format::Int32) {
    // The double holds all 32 bits, so rounding happens once, in the final cast. The largest code
    // then rounds to exactly 1.0.
    return static_cast<float>(static_cast<double>(static_cast<std::int32_t>(get_u32(in))) * (1.0 / 2147483648.0));
  } else if constexpr (F == Format::Float32) {
    std::memcpy(&value, in, 4);
  } else {
    double wide = 0.0;
    std::memcpy(&wide, in, 8);
    value = static_cast<float>(wide);
  }
  // Written as plain comparisons of values (not std::isfinite and std::clamp, which hands back
  // a reference) so that a widened loop can make them for many samples at once.
  const bool finite = std::fabs(value) <= std::numeric_limits<float>::max();
  const float limit = VBAN_SAMPLE_LIMIT;
  const float raised = value < -limit ? -limit : value;
  const float limited = raised > limit ? limit : raised;
  // NaN and the infinities fail the finite test and give 0, while a finite 1e6 comes out as 32768.
  return finite ? limited : 0.0f;
}

// One loop per format with its sample size fixed, so that the compiler can unroll and widen it.
template <Format F, std::size_t SIZE>
void decode_samples(const std::uint8_t* in, std::size_t count, float* out) {
  for (std::size_t i = 0; i < count; ++i) out[i] = decode_sample<F>(in + i * SIZE);
}

// Chooses the format once per packet instead of once per sample. The sizes here must agree with
// sample_size(), which the parser uses to check the datagram's length before this reads from it.
void decode_samples(const std::uint8_t* in, std::size_t count, Format format, float* out) {
  switch (format) {
    case Format::Int16: return decode_samples<Format::Int16, 2>(in, count, out);
    case Format::Int24: return decode_samples<Format::Int24, 3>(in, count, out);
    case Format::Int32: return decode_samples<Format::Int32, 4>(in, count, out);
    case Format::Float32: return decode_samples<Format::Float32, 4>(in, count, out);
    case Format::Float64: return decode_samples<Format::Float64, 8>(in, count, out);
  }
}

// UTF-8 decoding with every invalid sequence (its longest valid start) replaced by U+FFFD.
void decode_name(const std::uint8_t* bytes, std::size_t size, std::string& out) {
  // Clearing keeps the string's capacity, so the storage is reused from packet to packet.
  out.clear();
  vindle_core::append_valid_utf8(out, std::string_view(reinterpret_cast<const char*>(bytes), size));
}

}  // namespace

// Only exact rates match: 44100 gives index 16, 44000 gives none.
std::optional<std::uint8_t> vban_rate_index(std::uint32_t rate) {
  for (std::size_t i = 0; i < VBAN_SAMPLE_RATES.size(); ++i) {
    if (VBAN_SAMPLE_RATES[i] == rate) return static_cast<std::uint8_t>(i);
  }
  return std::nullopt;
}

std::size_t vban_frames_per_packet(std::size_t channels, Format format) {
  const std::size_t frame_bytes = std::max<std::size_t>(channels, 1) * vindle_core::sample_size(format);
  if (frame_bytes > VBAN_MAX_DATA) return 0;
  // Two channels of Float32 take 8 bytes a frame, so 179 frames fit. Two of Int16 would allow 359
  // but are held to 256, the most that the header's one-byte count can express. 256 channels of
  // Float64 need 2048 bytes for one frame and have already returned 0.
  return std::min(VBAN_MAX_DATA / frame_bytes, VBAN_MAX_FRAMES);
}

const char* build_error_text(BuildError error) {
  switch (error) {
    case BuildError::None: return "";
    case BuildError::BadLayout: return "bad sample layout";
    case BuildError::TooLarge: return "packet exceeds the 1436-byte data limit";
    case BuildError::BadRate: return "unsupported sample rate";
    case BuildError::LongName: return "stream name longer than 16 bytes";
  }
  return "";
}

BuiltDatagram build_vban_datagram(const PacketView& packet, std::span<std::uint8_t, VBAN_MAX_PACKET> out) {
  const std::size_t channels = packet.channels;
  // The channel test comes first so that the remainder is not taken by 0. Non-empty samples in
  // whole frames also mean at least one frame, so frames - 1 below cannot wrap.
  if (channels < 1 || channels > VBAN_MAX_CHANNELS || packet.samples.empty() ||
      packet.samples.size() % channels != 0) {
    return {0, BuildError::BadLayout};
  }
  const std::size_t frames = packet.samples.size() / channels;
  // This bound also keeps the encoding loop inside out, since the samples then take at most
  // VBAN_MAX_DATA bytes.
  if (frames > vban_frames_per_packet(channels, packet.format)) return {0, BuildError::TooLarge};
  const auto rate_index = vban_rate_index(packet.sample_rate);
  if (!rate_index) return {0, BuildError::BadRate};
  if (packet.name.size() > VBAN_NAME_SIZE) return {0, BuildError::LongName};

  std::uint8_t* p = out.data();
  std::memcpy(p, MAGIC, 4);
  p[4] = *rate_index;  // sub-protocol bits 0: audio
  // Counts are stored less one, so 256 fits a byte as 255.
  p[5] = static_cast<std::uint8_t>(frames - 1);
  p[6] = static_cast<std::uint8_t>(channels - 1);
  p[7] = vindle_core::vban_data_type(packet.format);  // codec bits 0: PCM
  // Zeros pad a short name. One of 16 bytes fills the field and has no terminator, which the
  // parser allows for.
  std::memset(p + 8, 0, VBAN_NAME_SIZE);
  std::memcpy(p + 8, packet.name.data(), packet.name.size());
  put_u32(p + 24, packet.frame_counter);
  std::uint8_t* sample_out = p + VBAN_HEADER_SIZE;
  for (const float value : packet.samples) sample_out = encode_sample(value, packet.format, sample_out);
  return {static_cast<std::size_t>(sample_out - p), BuildError::None};
}

PacketView packet_view(const VbanPacket& packet) {
  return {packet.name, packet.samples, packet.channels, packet.sample_rate, packet.frame_counter, packet.format};
}

vindle_core::Result<std::vector<std::uint8_t>> build_vban_packet(const VbanPacket& packet) {
  std::array<std::uint8_t, VBAN_MAX_PACKET> buffer;
  const BuiltDatagram built = build_vban_datagram(packet_view(packet), buffer);
  if (built.error != BuildError::None) return vindle_core::fail(build_error_text(built.error));
  return std::vector<std::uint8_t>(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(built.size));
}

const char* parse_error_text(ParseError error) {
  switch (error) {
    case ParseError::None: return "";
    case ParseError::NotVban: return "not a VBAN packet";
    case ParseError::NotAudio: return "not an audio sub-protocol packet";
    case ParseError::BadRate: return "bad sample-rate index";
    case ParseError::BadFormat: return "only PCM int16/24/32 and float32/64 are supported";
    case ParseError::SizeMismatch: return "payload size does not match header";
  }
  return "";
}

// On an error out keeps its earlier contents, because nothing is written to it before the last
// check.
ParseError parse_vban_into(std::span<const std::uint8_t> datagram, VbanPacket& out) {
  const std::uint8_t* p = datagram.data();
  // The length test must come first: the comparison and the header reads below need these 28
  // bytes.
  if (datagram.size() < VBAN_HEADER_SIZE || std::memcmp(p, MAGIC, 4) != 0) return ParseError::NotVban;
  // The top three bits are the sub-protocol and the low five the rate index. So 0x20 is not audio,
  // while 25 is audio with a rate outside the table.
  if (p[4] >= 32) return ParseError::NotAudio;
  if (p[4] >= VBAN_SAMPLE_RATES.size()) return ParseError::BadRate;
  // The whole byte: a codec or the reserved bit makes it unsupported.
  if (p[7] < 1 || p[7] > 5) return ParseError::BadFormat;
  // Wire codes 1 to 5 become Format values 0 to 4, so reordering that enum would break the wire
  // format.
  const auto format = static_cast<Format>(p[7] - 1);

  const std::size_t frames = std::size_t{p[5]} + 1;
  const std::size_t channels = std::size_t{p[6]} + 1;
  const std::size_t bytes_per_sample = vindle_core::sample_size(format);
  const std::size_t count = frames * channels;
  // The size must match exactly, but VBAN_MAX_DATA is not applied: a sender may fill larger
  // datagrams than we build. Bytes of 255 and 1 mean 256 frames of 2 channels, which as Int16 need
  // 28 + 1024 = 1052 bytes.
  if (datagram.size() != VBAN_HEADER_SIZE + count * bytes_per_sample) return ParseError::SizeMismatch;

  // Without a zero byte the search ends at the field's end, and all 16 bytes are the name.
  const std::uint8_t* name_end = std::find(p + 8, p + 8 + VBAN_NAME_SIZE, std::uint8_t{0});
  decode_name(p + 8, static_cast<std::size_t>(name_end - (p + 8)), out.name);
  out.samples.resize(count);
  decode_samples(p + VBAN_HEADER_SIZE, count, format, out.samples.data());
  out.channels = static_cast<std::uint32_t>(channels);
  out.sample_rate = VBAN_SAMPLE_RATES[p[4]];
  out.frame_counter = get_u32(p + 24);
  out.format = format;
  return ParseError::None;
}

// Starts from an empty packet on each call and so allocates; parse_vban_into avoids that when the
// caller keeps its packet.
vindle_core::Result<VbanPacket> parse_vban_packet(std::span<const std::uint8_t> datagram) {
  VbanPacket packet;
  const ParseError error = parse_vban_into(datagram, packet);
  if (error != ParseError::None) return vindle_core::fail(parse_error_text(error));
  return packet;
}

}  // namespace vindle_vban
