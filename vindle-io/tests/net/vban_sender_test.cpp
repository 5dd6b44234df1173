// Outgoing streams: the start's checks, and what one block puts on the wire.

#include <array>
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "udp_test_peer.hpp"
#include "vindle_io/net/vban_sender.hpp"

using namespace vindle_io;
using vindle_core::VbanOut;
using vindle_test::UdpTestPeer;

namespace {

// One mixer block of input in the order front left, front right, rear left, rear right. The arrays
// start out as zeros, so a test fills only the planes it cares about and the rest add nothing to
// the fold. view() hands out pointers into data, so the Planes object has to outlive the call that
// uses them.
struct Planes {
  std::array<std::array<float, BLOCK_FRAMES>, 4> data{};
  BlockPlanes view() const { return {data[0].data(), data[1].data(), data[2].data(), data[3].data()}; }
};

// Builds a sender on the loopback adapter with stream index 3. The rate goes through unchecked:
// 47999 still gives a working sender here, which the build error tests rely on to fail later,
// inside send_vban_block.
VbanSender sender_to(const std::string& to, Format format, std::uint64_t channels, std::uint32_t rate = 48000) {
  VbanOut entry;
  entry.to = to;
  entry.name = "Bus A1";
  entry.format = format;
  entry.channels = channels;
  auto sender = new_vban_sender(entry, 3, IpAddress::loopback_v4(), rate);
  // EXPECT rather than ASSERT, because ASSERT returns without a value and this function has to
  // return a sender.
  EXPECT_TRUE(sender.ok()) << sender.error();
  return std::move(sender.value());
}

StreamRecord record_of(VbanSender& sender) { return read_record(*sender.stats); }

}  // namespace

TEST(NewVbanSender, RefusesInvalidEntriesWithTheStartSentences) {
  struct Case {
    VbanOut entry;
    std::string error;
  };
  // Each case starts from a default entry and changes only what is named, so the expected sentence
  // can come from nothing but that change.
  auto entry = [](auto change) {
    VbanOut e;
    change(e);
    return e;
  };
  // Buses count from 0 in the entry and from 1 in the text, so bus 8 is reported as 9. The second
  // case breaks three rules at once and pins the order: the bus is reported before the strip and
  // the channels. The name limit counts bytes, not characters: the six characters of the fifth
  // case take three bytes each, 18 in all. Addresses are neither trimmed nor resolved, so a
  // trailing space or a host name is refused.
  const Case cases[] = {
      {entry([](VbanOut& e) { e.bus = 8; }), "VBAN out: bus 9 out of range"},
      {entry([](VbanOut& e) { e.bus = 9, e.strip = 12, e.channels = 0; }), "VBAN out: bus 10 out of range"},
      {entry([](VbanOut& e) { e.strip = 8; }), "VBAN out: input out of range"},
      {entry([](VbanOut& e) { e.name = "seventeen bytes!!"; }), "VBAN out: stream name seventeen bytes!! is over 16 bytes"},
      {entry([](VbanOut& e) { e.name = "\xE6\x97\xA5\xE6\x97\xA5\xE6\x97\xA5\xE6\x97\xA5\xE6\x97\xA5\xE6\x97\xA5"; }),
       "VBAN out: stream name \xE6\x97\xA5\xE6\x97\xA5\xE6\x97\xA5\xE6\x97\xA5\xE6\x97\xA5\xE6\x97\xA5 is over 16 bytes"},
      {entry([](VbanOut& e) { e.channels = 0; }), "VBAN out: 0 channels (1 to 8 allowed)"},
      {entry([](VbanOut& e) { e.channels = 9; }), "VBAN out: 9 channels (1 to 8 allowed)"},
      {entry([](VbanOut& e) { e.to = "127.0.0.1:6980 "; }),
       "VBAN out: bad address 127.0.0.1:6980 : invalid socket address syntax"},
      {entry([](VbanOut& e) { e.to = "my-pc:6980"; }), "VBAN out: bad address my-pc:6980: invalid socket address syntax"},
  };
  for (const Case& c : cases) {
    auto sender = new_vban_sender(c.entry, 0, IpAddress::loopback_v4(), 48000);
    ASSERT_FALSE(sender.ok()) << c.error;
    EXPECT_EQ(sender.error(), c.error);
  }
  // The other side of the limit: exactly 16 bytes still pass.
  VbanOut sixteen;
  sixteen.name = "0123456789abcdef";
  EXPECT_TRUE(new_vban_sender(sixteen, 0, IpAddress::loopback_v4(), 48000).ok());
}

TEST(NewVbanSender, BindsTheChosenAdapterOnlyForAnIpv4Destination) {
  // 192.0.2.1 is no adapter of this machine: binding it fails before anything is sent.
  const IpAddress foreign = parse_ip("192.0.2.1").value();
  VbanOut entry;
  entry.to = "127.0.0.1:6980";
  auto v4 = new_vban_sender(entry, 0, foreign, 48000);
  ASSERT_FALSE(v4.ok());
  EXPECT_EQ(v4.error(), "VBAN out: cannot use adapter 192.0.2.1: Cannot assign requested address (os error 99)");
  entry.to = "[::1]:6980";  // an IPv6 destination binds :: whatever the adapter
  auto v6 = new_vban_sender(entry, 0, foreign, 48000);
  // Skips only when the error names the :: address, as a failed IPv6 bind does. Another error
  // still reaches the expectation below and fails the test.
  if (!v6.ok() && v6.error().find("::") != std::string::npos) GTEST_SKIP() << "no IPv6 here: " << v6.error();
  EXPECT_TRUE(v6.ok()) << v6.error();
}

TEST(NewVbanSender, FillsTheStatisticsRecord) {
  VbanOut entry;
  entry.to = "127.0.0.1:6980";
  entry.format = Format::Int24;
  entry.channels = 6;
  auto sender = new_vban_sender(entry, 4, IpAddress::unspecified_v4(), 44100);
  ASSERT_TRUE(sender.ok()) << sender.error();
  const StreamStats status = stream_status(*sender.value().stats, Instant());
  EXPECT_EQ(status.dir, "out");
  EXPECT_EQ(status.index, 4u);
  EXPECT_EQ(status.name, "Stream1");
  EXPECT_EQ(status.peer, "127.0.0.1:6980");
  EXPECT_EQ(status.rate, 44100u);
  EXPECT_EQ(status.channels, 6u);
  EXPECT_EQ(status.format, Format::Int24);
  // A sender that has sent nothing yet already reads as live; an outgoing stream needs no first
  // packet for that.
  EXPECT_EQ(status.state, "live");
  EXPECT_EQ(sender.value().frame_counter, 0u);
}

TEST(SendVbanBlock, MonoInt16CarriesTheFoldedAverageInOnePacket) {
  UdpTestPeer peer;
  VbanSender sender = sender_to(peer.address_text(), Format::Int16, 1);
  Planes planes;
  for (std::size_t j = 0; j < BLOCK_FRAMES; ++j) {
    planes.data[0][j] = 0.7f;   // front left
    planes.data[2][j] = 0.6f;   // rear left: the left fold clips at 1
    planes.data[1][j] = -0.2f;  // front right
    planes.data[3][j] = j % 2 ? 0.1f : -0.1f;
  }
  send_vban_block(sender, planes.view());
  send_vban_block(sender, planes.view());
  for (std::uint32_t counter : {0u, 1u}) {
    auto packet = peer.next_packet();
    ASSERT_TRUE(packet);
    EXPECT_EQ(packet->frame_counter, counter);
    EXPECT_EQ(packet->name, "Bus A1");
    EXPECT_EQ(packet->channels, 1u);
    ASSERT_EQ(packet->samples.size(), 256u);
    EXPECT_NEAR(packet->samples[0], (1.0f + -0.3f) * 0.5f, 1.0f / 32767);
    EXPECT_NEAR(packet->samples[1], (1.0f + -0.1f) * 0.5f, 1.0f / 32767);
  }
  const StreamRecord record = record_of(sender);
  EXPECT_EQ(record.packets, 2u);
  // 28 bytes of header and 256 samples of 2 bytes make 540.
  EXPECT_EQ(record.bytes, 2u * 540u);
  // The peak is taken after the fold has clipped and before the channels are averaged: the raw sum
  // would give 1.3, the mono signal no more than 0.45.
  EXPECT_EQ(record.peak, 1.0f);
  EXPECT_TRUE(record.last.has_value());
}

TEST(SendVbanBlock, SplitsStereoFloatIntoNumberedPackets) {
  UdpTestPeer peer;
  VbanSender sender = sender_to(peer.address_text(), Format::Float32, 2);
  Planes planes;
  // Multiples of 1/1024 below 1 are exact in a float and stay clear of the clip, so the samples
  // can be compared for equality.
  for (std::size_t j = 0; j < BLOCK_FRAMES; ++j) {
    planes.data[0][j] = static_cast<float>(j) / 1024.0f;
    planes.data[1][j] = -static_cast<float>(j) / 1024.0f;
  }
  send_vban_block(sender, planes.view());
  send_vban_block(sender, planes.view());
  // A stereo float frame takes 8 bytes, so 179 frames are 1432 bytes of payload. The remaining 77
  // go out at once in a shorter packet; they are not held back to be joined with the next block.
  const std::size_t sizes[] = {179, 77, 179, 77};
  for (std::uint32_t counter = 0; counter < 4; ++counter) {
    auto packet = peer.next_packet();
    ASSERT_TRUE(packet);
    EXPECT_EQ(packet->frame_counter, counter);
    EXPECT_EQ(packet->sample_rate, 48000u);
    ASSERT_EQ(packet->samples.size(), 2 * sizes[counter]);
    const std::size_t first_frame = counter % 2 ? 179 : 0;
    EXPECT_EQ(packet->samples[0], static_cast<float>(first_frame) / 1024.0f);
    EXPECT_EQ(packet->samples[1], -static_cast<float>(first_frame) / 1024.0f);
  }
  const StreamRecord record = record_of(sender);
  EXPECT_EQ(record.packets, 4u);
  EXPECT_EQ(record.bytes, 2u * (28 + 179 * 8) + 2u * (28 + 77 * 8));
}

// Even channels carry left and odd ones right. A frame is 8 channels of 8 bytes, 64 bytes, so 22
// frames fill 1408 bytes, and 11 * 22 + 14 gives the 256 frames of the block.
TEST(SendVbanBlock, EightChannelsRepeatLeftAndRight) {
  UdpTestPeer peer;
  VbanSender sender = sender_to(peer.address_text(), Format::Float64, 8);
  Planes planes;
  planes.data[0].fill(0.25f);
  planes.data[1].fill(-0.5f);
  send_vban_block(sender, planes.view());
  std::size_t frames = 0;
  for (std::uint32_t counter = 0; counter < 12; ++counter) {
    auto packet = peer.next_packet();
    ASSERT_TRUE(packet);
    EXPECT_EQ(packet->frame_counter, counter);
    EXPECT_EQ(packet->channels, 8u);
    for (std::size_t i = 0; i < packet->samples.size(); ++i) EXPECT_EQ(packet->samples[i], i % 2 ? -0.5f : 0.25f);
    frames += packet->samples.size() / 8;
  }
  EXPECT_EQ(frames, 256u);  // eleven packets of 22 and one of 14
}

TEST(SendVbanBlock, CounterWrapsAfterTheLastNumber) {
  UdpTestPeer peer;
  VbanSender sender = sender_to(peer.address_text(), Format::Int16, 2);
  // A stereo Int16 block is 1024 bytes and fits one packet, so each call below uses up exactly one
  // number.
  sender.frame_counter = 4294967295u;
  Planes planes;
  send_vban_block(sender, planes.view());
  send_vban_block(sender, planes.view());
  EXPECT_EQ(peer.next_packet()->frame_counter, 4294967295u);
  EXPECT_EQ(peer.next_packet()->frame_counter, 0u);
}

TEST(SendVbanBlock, CountsFailuresAndKeepsTheLastErrorText) {
  UdpTestPeer peer;
  // Port 0 is no destination: every send fails locally, nothing leaves the machine.
  VbanSender sender = sender_to("127.0.0.1:0", Format::Float32, 2);
  Planes planes;
  send_vban_block(sender, planes.view());
  StreamStats status = stream_status(*sender.stats, Instant());
  // The block splits into two packets, and the second is still tried after the first has failed.
  EXPECT_EQ(status.lost, 2u);
  EXPECT_EQ(status.packets, 0u);
  EXPECT_EQ(status.state, "error");
  EXPECT_EQ(status.error, "Invalid argument (os error 22)");
  EXPECT_EQ(sender.frame_counter, 2u);  // numbers were used up all the same

  // The same sender is pointed at a real peer. Its first packet there carries number 2, so a
  // receiver can see that two went missing.
  sender.to = peer.address();
  send_vban_block(sender, planes.view());
  EXPECT_EQ(peer.next_packet()->frame_counter, 2u);
  status = stream_status(*sender.stats, Instant());
  EXPECT_EQ(status.state, "live");
  EXPECT_EQ(status.packets, 2u);
  // A successful send brings the state back to live but leaves the text of the last failure in
  // place.
  EXPECT_EQ(status.error, "Invalid argument (os error 22)");
}

// The rate is refused when the packet is built, before the socket is involved. One block is one
// packet in this format, hence a single loss.
TEST(SendVbanBlock, BuildErrorsAreCountedLikeSendErrors) {
  UdpTestPeer peer;
  VbanSender sender = sender_to(peer.address_text(), Format::Int16, 2, 47999);
  Planes planes;
  send_vban_block(sender, planes.view());
  const StreamRecord record = record_of(sender);
  EXPECT_EQ(record.lost, 1u);
  EXPECT_EQ(record.error, "unsupported sample rate");
  EXPECT_TRUE(record.send_failed);
}

TEST(SendVbanBlock, TheErrorTextFollowsTheKindOfFailure) {
  UdpTestPeer peer;
  VbanSender sender = sender_to(peer.address_text(), Format::Int16, 2, 47999);
  Planes planes;
  const SocketAddress nowhere{IpAddress::loopback_v4(), 0};  // fails locally: nothing leaves
  struct Step {
    std::uint32_t rate;
    SocketAddress to;
    const char* error;
  };
  // Goes from a build error to a send error and back, so a text kept from the first failure would
  // show up in the second or third step. In the last step both the rate and the address are bad:
  // building comes first, so its error is the one recorded.
  const Step steps[] = {
      {47999, peer.address(), "unsupported sample rate"},
      {48000, nowhere, "Invalid argument (os error 22)"},
      {47999, nowhere, "unsupported sample rate"},
  };
  for (const Step& step : steps) {
    sender.rate = step.rate;
    sender.to = step.to;
    send_vban_block(sender, planes.view());
    EXPECT_EQ(record_of(sender).error, step.error) << step.rate;
  }
}

TEST(SendVbanBlock, NanNeverBecomesThePeak) {
  UdpTestPeer peer;
  VbanSender sender = sender_to(peer.address_text(), Format::Float32, 2);
  Planes planes;
  // The NaN comes in the first frame, ahead of the real peak. A running maximum that took it in
  // could keep it, since every ordered comparison with NaN is false. The expected 0.4 comes from
  // -0.4 on the right, so the peak is a magnitude over both channels.
  planes.data[0][0] = std::numeric_limits<float>::quiet_NaN();
  planes.data[1][5] = -0.4f;
  send_vban_block(sender, planes.view());
  EXPECT_EQ(record_of(sender).peak, 0.4f);
}

// One channel gets the average of each pair: (0.2 + 0.6) / 2 = 0.4 and (-1 + 1) / 2 = 0. With
// three, the odd one out repeats left, giving left, right, left per frame. The return value counts
// the floats written, and out may be larger than that.
TEST(ExpandChannels, SpreadsStereoOverTheChannelCount) {
  const float stereo[] = {0.2f, 0.6f, -1.0f, 1.0f};
  std::array<float, 16> out{};
  ASSERT_EQ(expand_channels(stereo, 1, out), 2u);
  EXPECT_EQ(out[0], 0.4f);
  EXPECT_EQ(out[1], 0.0f);
  ASSERT_EQ(expand_channels(stereo, 3, out), 6u);
  EXPECT_EQ((std::array<float, 6>{out[0], out[1], out[2], out[3], out[4], out[5]}),
            (std::array<float, 6>{0.2f, 0.6f, 0.2f, -1.0f, 1.0f, -1.0f}));
}
