// Parsing received datagrams: the error table in check order, sample decodings and names.

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "vindle_vban/packet.hpp"

using namespace vindle_vban;
using Bytes = std::vector<std::uint8_t>;

namespace {

// A header for frames x channels samples of the given data type, followed by zero samples.
Bytes datagram(std::uint8_t rate_byte, std::size_t frames, std::size_t channels, std::uint8_t type_byte,
               std::size_t sample_bytes, std::string_view name = "Stream1") {
  // Counts are stored less one in a single byte, so both must be from 1 to 256; 256 is stored as
  // 255.
  Bytes out = {'V', 'B', 'A', 'N', rate_byte, static_cast<std::uint8_t>(frames - 1),
               static_cast<std::uint8_t>(channels - 1), type_byte};
  // The payload size comes from sample_bytes, not from type_byte, so a test can make the two
  // disagree. Passing 0 leaves a bare header. The name and frame counter bytes start as zero.
  out.resize(28 + frames * channels * sample_bytes, 0);
  // Names longer than the 16-byte field are cut, which keeps the copy out of the frame counter at
  // byte 24.
  std::memcpy(out.data() + 8, name.data(), std::min<std::size_t>(name.size(), 16));
  return out;
}

// A refused datagram is recorded as a failure and gives a default packet, so the calling test
// carries on.
VbanPacket parsed(const Bytes& bytes) {
  auto result = parse_vban_packet(bytes);
  EXPECT_TRUE(result.ok()) << result.error();
  return result.ok() ? result.value() : VbanPacket{};
}

// Builds a bare one-sample header (size 0) and appends the given bytes, so their number must match
// the format or the parser refuses the payload. If parsing fails, at(0) throws on the missing
// sample instead of reading past the end.
float decoded(Bytes sample, Format format) {
  Bytes bytes = datagram(3, 1, 1, vindle_core::vban_data_type(format), 0);
  bytes.insert(bytes.end(), sample.begin(), sample.end());
  return parsed(bytes).samples.at(0);
}

}  // namespace

// The order is length and magic, sub-protocol, rate index, data type, then payload size. Cases
// with two faults pin it: 0xE3 with type 0x14 must report the sub-protocol, and rate index 31 with
// type 0 must report the rate.
TEST(VbanParse, RefusesBadDatagramsInCheckOrder) {
  struct Case {
    const char* what;
    Bytes bytes;
    const char* error;
  };
  Bytes bad_magic = datagram(3, 1, 1, 4, 4);
  bad_magic[3] = 'M';
  Bytes short_one = datagram(3, 1, 1, 4, 4);
  // One byte less than a header, with the magic still intact, so only the length can be at fault.
  short_one.resize(27);
  Bytes one_extra = datagram(3, 2, 2, 1, 2);
  one_extra.push_back(0);
  Bytes one_short = datagram(3, 2, 2, 1, 2);
  one_short.pop_back();
  // The low five bits of the rate byte are the index and the top three the sub-protocol, so 0x20
  // is index 0 with a foreign sub-protocol. Index 21 is the first past the table. Types 0x14 and
  // 0x0C both have float32 in their low three bits; the extra bits alone make them invalid. The
  // last case carries 32 bytes where 4 * 2 int24 samples need 24.
  const Case cases[] = {
      {"empty", {}, "not a VBAN packet"},
      {"27 bytes", short_one, "not a VBAN packet"},
      {"bad magic", bad_magic, "not a VBAN packet"},
      {"sub-protocol bits with a valid rate", datagram(0x20, 1, 1, 4, 4), "not an audio sub-protocol packet"},
      {"sub-protocol and bad format", datagram(0xE3, 1, 1, 0x14, 4), "not an audio sub-protocol packet"},
      {"rate index 21", datagram(21, 1, 1, 4, 4), "bad sample-rate index"},
      {"rate index 31 and bad format", datagram(31, 1, 1, 0, 4), "bad sample-rate index"},
      {"data type 0", datagram(3, 1, 1, 0, 4), "only PCM int16/24/32 and float32/64 are supported"},
      {"data type 6", datagram(3, 1, 1, 6, 4), "only PCM int16/24/32 and float32/64 are supported"},
      {"float32 with codec bits", datagram(3, 1, 1, 0x14, 4), "only PCM int16/24/32 and float32/64 are supported"},
      {"reserved bit", datagram(3, 1, 1, 0x0C, 4), "only PCM int16/24/32 and float32/64 are supported"},
      {"header only", datagram(3, 1, 1, 4, 0), "payload size does not match header"},
      {"one byte extra", one_extra, "payload size does not match header"},
      {"one byte short", one_short, "payload size does not match header"},
      {"int24 sized as int32", datagram(3, 4, 2, 2, 4), "payload size does not match header"},
  };
  for (const Case& c : cases) {
    auto result = parse_vban_packet(c.bytes);
    ASSERT_FALSE(result.ok()) << c.what;
    EXPECT_EQ(result.error(), c.error) << c.what;
  }
}

TEST(VbanParse, ReadsTheHeaderFields) {
  // Rate index 16 is 44100 and data type 3 is int32; 3 frames of 5 channels give the 15 samples.
  // The 256 by 256 packet further down carries 131072 payload bytes, so the builder's 1436-byte
  // limit does not apply to parsing.
  Bytes bytes = datagram(16, 3, 5, 3, 4, "Mic");
  // With all bits set, the counter must come back as 4294967295, not as a negative or narrowed
  // value.
  bytes[24] = 0xFF, bytes[25] = 0xFF, bytes[26] = 0xFF, bytes[27] = 0xFF;
  const VbanPacket packet = parsed(bytes);
  EXPECT_EQ(packet.name, "Mic");
  EXPECT_EQ(packet.sample_rate, 44100u);
  EXPECT_EQ(packet.channels, 5u);
  EXPECT_EQ(packet.samples.size(), 15u);
  EXPECT_EQ(packet.format, Format::Int32);
  EXPECT_EQ(packet.frame_counter, 4294967295u);
  // The largest header the parser accepts: 256 frames of 256 channels.
  EXPECT_EQ(parsed(datagram(20, 256, 256, 1, 2)).samples.size(), 65536u);
}

// Integers are divided by 2^(n-1), unlike the builder's 2^(n-1) - 1, so the lowest code is exactly
// -1.0 and the highest stays just below 1.0. The int24 bytes FF FF FF must be sign-extended to -1
// before scaling. Exact comparison works because these quotients are all representable as floats.
TEST(VbanParse, DecodesEachFormatAtPowerOfTwoScale) {
  struct Case {
    Bytes bytes;
    Format format;
    float value;
  };
  const Case cases[] = {
      {{0x00, 0x80}, Format::Int16, -1.0f},
      {{0xFF, 0x7F}, Format::Int16, 32767.0f / 32768.0f},
      {{0x00, 0x40}, Format::Int16, 0.5f},
      {{0x00, 0x00, 0x80}, Format::Int24, -1.0f},
      {{0xFF, 0xFF, 0x7F}, Format::Int24, 8388607.0f / 8388608.0f},
      {{0xFF, 0xFF, 0xFF}, Format::Int24, -1.0f / 8388608.0f},
      {{0x00, 0x00, 0x00, 0x80}, Format::Int32, -1.0f},
      {{0x00, 0x00, 0x00, 0xC0}, Format::Int32, -0.5f},
      {{0x00, 0x00, 0xC0, 0x3F}, Format::Float32, 1.5f},  // not clamped
      {{0, 0, 0, 0, 0, 0, 0xE0, 0xBF}, Format::Float64, -0.5f},
  };
  for (const Case& c : cases) EXPECT_EQ(decoded(c.bytes, c.format), c.value) << static_cast<int>(c.format);
  EXPECT_NEAR(decoded({0xFF, 0x7F}, Format::Int16), 0.999969f, 1e-6f);
}

// Finiteness is judged after conversion to float, which is why a finite double of 1e300 ends up as
// 0 and not at the limit for large values.
TEST(VbanParse, NonFiniteSamplesBecomeSilence) {
  float nan = std::numeric_limits<float>::quiet_NaN();
  float inf = std::numeric_limits<float>::infinity();
  double huge = 1e300;  // finite as a double, infinite as a float
  for (const float value : {nan, inf, -inf}) {
    Bytes bytes(4);
    // Copies the host's own representation, which matches the datagram's lowest-byte-first order
    // on a little-endian machine.
    std::memcpy(bytes.data(), &value, 4);
    EXPECT_EQ(decoded(bytes, Format::Float32), 0.0f);
  }
  Bytes wide(8);
  std::memcpy(wide.data(), &huge, 8);
  EXPECT_EQ(decoded(wide, Format::Float64), 0.0f);
}

// Finite floats are clamped to plus or minus 32768, so 40000 becomes 32768 while 32767.5 passes
// unchanged. The double -1e30 still fits in a float, so it is clamped rather than silenced.
TEST(VbanParse, HugeFiniteSamplesAreHeldAtTwoToTheFifteen) {
  const auto float_bytes = [](float value) {
    Bytes bytes(4);
    std::memcpy(bytes.data(), &value, 4);
    return bytes;
  };
  const auto double_bytes = [](double value) {
    Bytes bytes(8);
    std::memcpy(bytes.data(), &value, 8);
    return bytes;
  };
  EXPECT_EQ(decoded(float_bytes(3e38f), Format::Float32), 32768.0f);
  EXPECT_EQ(decoded(float_bytes(-3e38f), Format::Float32), -32768.0f);
  EXPECT_EQ(decoded(float_bytes(40000.0f), Format::Float32), 32768.0f);
  EXPECT_EQ(decoded(float_bytes(32767.5f), Format::Float32), 32767.5f);  // below the limit: as sent
  EXPECT_EQ(decoded(double_bytes(-1e30), Format::Float64), -32768.0f);
}

TEST(VbanParse, EverySampleOfALongPacketDecodesAsItWouldAlone) {
  // Silence, limits and ordinary values in every position of a packet long enough to be taken
  // many samples at a time.
  const float specials[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity(), 3e38f, -40000.0f, 32767.5f, -0.25f,
                            0.0f, -0.0f, 1.5f, std::numeric_limits<float>::denorm_min()};
  constexpr std::size_t FRAMES = 64;
  Bytes bytes = datagram(3, FRAMES, 2, vindle_core::vban_data_type(Format::Float32), 4);
  std::vector<float> alone;
  for (std::size_t i = 0; i < 2 * FRAMES; ++i) {
    // 7 and 11, the number of specials, share no factor, so every run of 11 samples contains each
    // special once. As 11 is odd, each one also moves through all positions of a group of 4 or 8
    // samples over the 128.
    const float value = specials[(i * 7) % std::size(specials)];
    std::memcpy(bytes.data() + 28 + 4 * i, &value, 4);
    Bytes sample(4);
    std::memcpy(sample.data(), &value, 4);
    alone.push_back(decoded(sample, Format::Float32));
  }
  const std::vector<float> together = parsed(bytes).samples;
  // Fatal, because the loop below indexes both vectors by the same count.
  ASSERT_EQ(together.size(), alone.size());
  for (std::size_t i = 0; i < alone.size(); ++i) {
    // Comparing bits tells -0.0 from 0.0, which a float comparison would treat as equal.
    EXPECT_EQ(std::bit_cast<std::uint32_t>(together[i]), std::bit_cast<std::uint32_t>(alone[i])) << "sample " << i;
  }
  // Fixed values guard against both paths being wrong in the same way. Index 2 selects special (2
  // * 7) % 11 = 3, which is 3e38.
  EXPECT_EQ(alone[0], 0.0f);  // the NaN
  EXPECT_EQ(alone[2], 32768.0f);  // 3e38
}

// Each invalid piece becomes EF BF BD, the UTF-8 form of U+FFFD. A cleaned name can therefore
// outgrow its field: 15 digits and a cut-off E2 give 18 bytes.
TEST(VbanParse, ReadsNamesUpToTheFirstNulAndReplacesInvalidUtf8) {
  struct Case {
    std::string raw;  // the 16 name bytes as sent
    std::string name;
  };
  // The length given for the name with an inner NUL keeps the bytes after it. Literals are split
  // after hex escapes because a following b would be read as another hex digit.
  const Case cases[] = {
      {"FullNameSixteen!", "FullNameSixteen!"},
      {std::string("ab\0cd", 5), "ab"},
      {"", ""},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"a\xFF" "b", "a\xEF\xBF\xBD" "b"},
      {"\xE2\x82" "x", "\xEF\xBF\xBD" "x"},               // truncated sequence: one replacement
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate: each byte replaced
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},          // overlong form
      {"123456789012345\xE2", "123456789012345\xEF\xBF\xBD"},  // sequence cut by the field's end
  };
  for (const Case& c : cases) {
    Bytes bytes = datagram(3, 1, 1, 4, 4, "");
    // Raw names may be at most 16 bytes, or the copy would run into the frame counter. The empty
    // name passed above leaves the rest of the field zero.
    std::memcpy(bytes.data() + 8, c.raw.data(), c.raw.size());
    EXPECT_EQ(parsed(bytes).name, c.name);
  }
}

TEST(VbanParse, BuildThenParseKeepsPacketsOfEveryFormat) {
  for (Format format : {Format::Int16, Format::Int24, Format::Int32, Format::Float32, Format::Float64}) {
    VbanPacket packet;
    packet.name = "Round";
    packet.channels = 2;
    packet.sample_rate = 96000;
    packet.frame_counter = 77;
    packet.format = format;
    // 64 interleaved samples make 32 stereo frames, at most 512 bytes in float64. The 0.9 factor
    // keeps them inside full scale, so clamping cannot alter them.
    for (int i = 0; i < 64; ++i) packet.samples.push_back(std::sin(static_cast<float>(i) * 0.3f) * 0.9f);
    const VbanPacket back = parsed(build_vban_packet(packet).value());
    EXPECT_EQ(back.name, packet.name);
    EXPECT_EQ(back.channels, 2u);
    EXPECT_EQ(back.sample_rate, 96000u);
    EXPECT_EQ(back.frame_counter, 77u);
    EXPECT_EQ(back.format, format);
    ASSERT_EQ(back.samples.size(), packet.samples.size());
    // Half a step of rounding plus the 2^n - 1 versus 2^n scale difference.
    const float step = format == Format::Int16 ? 2.0f / 32767 : format == Format::Int24 ? 2.0f / 8388607 : 1e-7f;
    // For int16, rounding costs up to 0.5/32768 and the scale difference up to 1/32768, together
    // 1.5/32768, which is under the allowed 2/32767. Int24 follows the same sum with its own
    // scale.
    for (std::size_t i = 0; i < packet.samples.size(); ++i) EXPECT_NEAR(back.samples[i], packet.samples[i], step);
  }
}
