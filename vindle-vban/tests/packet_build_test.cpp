// Building VBAN datagrams: header bytes, sample encodings, size limits and the build errors.

#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "vindle_vban/packet.hpp"

using namespace vindle_vban;
using Bytes = std::vector<std::uint8_t>;

namespace {

// Fills frames * channels interleaved samples with 0.25, so the layout is consistent and a test
// need only spoil the one field it is about. 0.25 is inside full scale, so clamping never touches
// it.
VbanPacket packet_of(std::size_t frames, std::uint32_t channels, Format format, std::uint32_t rate = 48000) {
  VbanPacket packet;
  packet.name = "Stream1";
  packet.samples.assign(frames * channels, 0.25f);
  packet.channels = channels;
  packet.sample_rate = rate;
  packet.format = format;
  return packet;
}

// Uses EXPECT rather than ASSERT because ASSERT returns from the function without a value, which a
// helper returning Bytes cannot do. A refused build is recorded as a failure and yields an empty
// vector.
Bytes built(const VbanPacket& packet) {
  auto result = build_vban_packet(packet);
  EXPECT_TRUE(result.ok()) << result.error();
  return result.ok() ? result.value() : Bytes{};
}

// The header takes the first 28 bytes and samples start right after it, so the datagram must be at
// least that long.
Bytes header_of(const Bytes& datagram) { return Bytes(datagram.begin(), datagram.begin() + 28); }

// The sample bytes of one value encoded as a one-sample mono packet.
Bytes encoded(float value, Format format) {
  // The packet has one frame of one channel, so exactly one sample may replace the default without
  // breaking the layout.
  VbanPacket packet = packet_of(1, 1, format);
  packet.samples = {value};
  const Bytes datagram = built(packet);
  return Bytes(datagram.begin() + 28, datagram.end());
}

}  // namespace

// Byte 4 holds the rate index, bytes 5 and 6 hold frames and channels less one, and byte 7 holds
// the data type. The name fills bytes 8 to 23 and the frame counter the last four. The 179-frame
// stereo packet therefore stores 178 and 1.
TEST(VbanBuild, HeaderBytesAreTheGoldenOnes) {
  struct Case {
    VbanPacket packet;
    Bytes header;
  };
  VbanPacket stereo = packet_of(179, 2, Format::Float32);
  // Four different bytes reveal the byte order: the counter must go out lowest byte first, as 04
  // 03 02 01.
  stereo.frame_counter = 0x01020304;
  // 256 frames is the most a one-byte count less one can carry, stored as 0xFF.
  VbanPacket mono = packet_of(256, 1, Format::Int16, 44100);
  mono.name = "";
  mono.frame_counter = 0xFFFFFFFF;
  VbanPacket wide = packet_of(22, 8, Format::Float64, 705600);
  // Sixteen characters fill the name field completely, leaving no terminating zero.
  wide.name = "0123456789abcdef";
  VbanPacket int24 = packet_of(1, 3, Format::Int24, 6000);
  int24.name = "a";
  const Case cases[] = {
      {stereo, {'V', 'B', 'A', 'N', 0x03, 178, 0x01, 0x04, 'S', 't', 'r', 'e', 'a', 'm', '1', 0, 0, 0, 0, 0, 0, 0, 0, 0,
                0x04, 0x03, 0x02, 0x01}},
      {mono, {'V', 'B', 'A', 'N', 0x10, 0xFF, 0x00, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
              0xFF, 0xFF, 0xFF, 0xFF}},
      {wide, {'V', 'B', 'A', 'N', 0x14, 21, 0x07, 0x05, '0', '1', '2', '3', '4', '5', '6', '7', '8', '9', 'a', 'b', 'c',
              'd', 'e', 'f', 0, 0, 0, 0}},
      {int24, {'V', 'B', 'A', 'N', 0x00, 0x00, 0x02, 0x02, 'a', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
               0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    const Bytes datagram = built(c.packet);
    EXPECT_EQ(header_of(datagram), c.header);
    EXPECT_EQ(datagram.size(), 28 + c.packet.samples.size() * vindle_core::sample_size(c.packet.format));
  }
}

// Integer formats scale by 2^(n-1) - 1, so 1.0 becomes 32767 and -1.0 becomes -32767 (01 80), not
// -32768. Values beyond full scale are clamped first, in the float formats too: 3.0 is sent as
// 1.0. NaN becomes zero in the integer formats.
TEST(VbanBuild, SamplesEncodeAtSymmetricFullScale) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    float value;
    Format format;
    Bytes bytes;
  };
  const Case cases[] = {
      {0.5f, Format::Int16, {0x00, 0x40}},  // 16383.5 rounds away from zero
      {-0.5f, Format::Int16, {0x00, 0xC0}},
      {1.0f, Format::Int16, {0xFF, 0x7F}},
      {-1.0f, Format::Int16, {0x01, 0x80}},
      {1.5f, Format::Int16, {0xFF, 0x7F}},
      {-1.5f, Format::Int16, {0x01, 0x80}},
      {nan, Format::Int16, {0x00, 0x00}},
      {1.0f, Format::Int24, {0xFF, 0xFF, 0x7F}},
      {-1.0f, Format::Int24, {0x01, 0x00, 0x80}},
      {nan, Format::Int24, {0x00, 0x00, 0x00}},
      {1.0f, Format::Int32, {0xFF, 0xFF, 0xFF, 0x7F}},
      {-2.0f, Format::Int32, {0x01, 0x00, 0x00, 0x80}},
      {nan, Format::Int32, {0x00, 0x00, 0x00, 0x00}},
      {0.5f, Format::Float32, {0x00, 0x00, 0x00, 0x3F}},
      {3.0f, Format::Float32, {0x00, 0x00, 0x80, 0x3F}},
      {-std::numeric_limits<float>::infinity(), Format::Float32, {0x00, 0x00, 0x80, 0xBF}},
      {0.5f, Format::Float64, {0, 0, 0, 0, 0, 0, 0xE0, 0x3F}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(encoded(c.value, c.format), c.bytes) << c.value << " as format " << static_cast<int>(c.format);
  }
}

// The result is the smaller of 256 and the whole frames that fit in 1436 bytes. Stereo int16 has
// room for 359 frames but is capped at 256; stereo float32 takes 8 bytes a frame, giving 179. Zero
// channels yields 256, and 180 float64 channels need 1440 bytes for one frame, giving 0.
TEST(VbanBuild, FramesPerPacketFitTheDataLimit) {
  struct Case {
    std::size_t channels;
    Format format;
    std::size_t frames;
  };
  const Case cases[] = {
      {2, Format::Int16, 256}, {2, Format::Float32, 179}, {8, Format::Float32, 44}, {8, Format::Float64, 22},
      {1, Format::Int24, 256}, {0, Format::Int24, 256},   {180, Format::Float64, 0}, {179, Format::Float64, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(vban_frames_per_packet(c.channels, c.format), c.frames) << c.channels << " channels";
  }
}

TEST(VbanBuild, RefusesWhatDoesNotFitWithTheCheckOrderSentence) {
  struct Case {
    VbanPacket packet;
    const char* error;
  };
  VbanPacket empty = packet_of(1, 2, Format::Int16);
  empty.samples.clear();
  VbanPacket ragged = packet_of(3, 2, Format::Int16);
  // Five samples cannot be split evenly over two channels.
  ragged.samples.pop_back();
  VbanPacket no_channels = packet_of(1, 1, Format::Int16);
  no_channels.channels = 0;
  // 257 is one more channel than the header byte can express.
  VbanPacket many_channels = packet_of(1, 257, Format::Int16);
  VbanPacket long_name = packet_of(1, 1, Format::Int16);
  long_name.name = "seventeen bytes!!";
  // Several faults at once: the first check in order decides.
  VbanPacket big_and_bad_rate = packet_of(180, 2, Format::Float32, 47999);
  // 180 stereo float32 frames take 1440 bytes, 4 over the limit. The rate and name are bad too, so
  // the size error shows that size is checked before both.
  big_and_bad_rate.name = long_name.name;
  // The 257-frame mono int16 packet is only 514 bytes; it is refused for its frame count, yet with
  // the same sentence as an oversized one.
  const Case cases[] = {
      {empty, "bad sample layout"},
      {ragged, "bad sample layout"},
      {no_channels, "bad sample layout"},
      {many_channels, "bad sample layout"},
      {packet_of(256, 2, Format::Float32), "packet exceeds the 1436-byte data limit"},
      {packet_of(257, 1, Format::Int16), "packet exceeds the 1436-byte data limit"},
      {packet_of(1, 1, Format::Int16, 47999), "unsupported sample rate"},
      {packet_of(1, 1, Format::Int16, 0), "unsupported sample rate"},
      {long_name, "stream name longer than 16 bytes"},
      {big_and_bad_rate, "packet exceeds the 1436-byte data limit"},
  };
  for (const Case& c : cases) {
    auto result = build_vban_packet(c.packet);
    // Must be fatal, since the next line reads the error, which exists only on a refused build.
    ASSERT_FALSE(result.ok()) << c.error;
    EXPECT_EQ(result.error(), c.error);
  }
}

// The first packet is bounded by the 256-frame cap, the other two by the data limit: 179 * 2 * 4
// and 179 * 8 both give 1432 bytes, and one more frame or channel would make 1440.
TEST(VbanBuild, LargestPacketsFit) {
  EXPECT_EQ(built(packet_of(256, 2, Format::Int16)).size(), 28u + 1024u);
  EXPECT_EQ(built(packet_of(179, 2, Format::Float32)).size(), 28u + 1432u);
  EXPECT_EQ(built(packet_of(1, 179, Format::Float64)).size(), 28u + 1432u);
  for (std::uint32_t rate : VBAN_SAMPLE_RATES) EXPECT_TRUE(build_vban_packet(packet_of(1, 1, Format::Int16, rate)));
}
