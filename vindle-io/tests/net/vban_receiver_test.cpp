// Incoming streams on a test clock: matching, ordering, loss, concealment, prebuffering,
// timeouts and jitter, as the strip ring and the statistics see them.

#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "fake_clock.hpp"
#include "vindle_io/net/vban_port.hpp"
#include "vindle_io/net/vban_receiver.hpp"

using namespace vindle_io;
using namespace std::chrono_literals;
using vindle_test::FakeClock;

namespace {

constexpr std::uint32_t STREAM_RATE = 48000;
constexpr std::size_t FRAMES = 64;  // per test packet

// Stereo float32 packet whose every sample tells its counter: left = (counter % 1000 + 1) / 1000,
// right = -left; never silence.
std::vector<std::uint8_t> datagram(std::uint32_t counter, std::string name = "Mic", std::uint32_t rate = STREAM_RATE,
                                   std::size_t frames = FRAMES) {
  vindle_vban::VbanPacket packet;
  packet.name = std::move(name);
  packet.channels = 2;
  packet.sample_rate = rate;
  packet.frame_counter = counter;
  for (std::size_t j = 0; j < frames; ++j) {
    const float value = static_cast<float>(counter % 1000 + 1) / 1000.0f;
    packet.samples.push_back(value);
    packet.samples.push_back(-value);
  }
  return vindle_vban::build_vban_packet(packet).value();
}

const SocketAddress SENDER{IpAddress::loopback_v4(), 50000};

// One port with its receivers, driven on a fake clock.
struct Port {
  FakeClock clock;
  HeardList heard;
  HeardRecorder recorder{heard};
  std::vector<VbanReceiver> receivers;
  std::vector<RingConsumer> rings;
  std::vector<SharedStreamStats> stats;
  vindle_vban::VbanPacket scratch;

  void add(std::string name_filter = "", std::uint32_t jitter_ms = 0, std::optional<IpAddress> from = {}) {
    RingEnds ring = make_ring();
    rings.push_back(std::move(ring.consumer));
    stats.push_back(new_stream_stats(StreamDir::In, stats.size(), name_filter));
    vindle_core::VbanIn entry;
    entry.name = name_filter;
    entry.jitter_ms = jitter_ms;
    receivers.push_back(new_vban_receiver(entry, from, std::move(ring.producer), stats.back(), STREAM_RATE));
  }

  // A packet arrives after step of silence.
  void arrive(std::uint32_t counter, std::chrono::nanoseconds step = 1ms, std::string name = "Mic",
              std::uint32_t rate = STREAM_RATE, const SocketAddress& from = SENDER) {
    clock.advance(step);
    sweep_vban_receivers(receivers, clock.now());
    const auto bytes = datagram(counter, std::move(name), rate);
    EXPECT_TRUE(take_vban_datagram(bytes, from, 6980, STREAM_RATE, receivers, recorder, scratch, clock.now()));
  }

  // What the strip of receiver i has been given since the last look: one entry per packet's
  // worth of audio, the counter it carries modulo 1000 (-1 for silence).
  std::vector<int> played(std::size_t i = 0) {
    std::vector<float> floats(rings[i].fill());
    rings[i].read(floats.data(), floats.size());
    std::vector<int> blocks;
    for (std::size_t k = 0; k + 1 < floats.size(); k += 2 * FRAMES) {
      const float value = floats[k];
      blocks.push_back(value == 0.0f && floats[k + 1] == 0.0f ? -1 : static_cast<int>(std::lround(value * 1000)) - 1);
    }
    return blocks;
  }

  StreamRecord record(std::size_t i = 0) { return read_record(*stats[i]); }
};

}  // namespace

TEST(VbanReceiver, OrderLossAndLatenessTable) {
  struct Case {
    const char* what;
    std::vector<std::uint32_t> arrivals;
    std::vector<int> played;  // counters; -1 = a block of silence
    std::uint64_t lost;
    std::uint64_t late;
  };
  const Case cases[] = {
      {"in order", {1, 2, 3}, {1, 2, 3}, 0, 0},
      {"swapped pair", {1, 3, 2}, {1, 2, 3}, 0, 0},
      {"one missing, filled once four wait", {1, 2, 3, 4, 6, 7, 8, 9}, {1, 2, 3, 4, -1, 6, 7, 8, 9}, 1, 0},
      {"missing one arrives after the fill", {4, 6, 7, 8, 9, 5}, {4, -1, 6, 7, 8, 9}, 1, 1},
      {"six missing: skipped, no silence", {10, 17, 18, 19, 20}, {10, 17, 18, 19, 20}, 6, 0},
      {"four missing: four blocks of silence", {10, 15, 16, 17, 18}, {10, -1, -1, -1, -1, 15, 16, 17, 18}, 4, 0},
      {"duplicate while waiting", {1, 3, 3, 2}, {1, 2, 3}, 0, 1},
      {"duplicate after playing", {1, 2, 2}, {1, 2}, 0, 1},
      {"sender restarts its counter: followed on the third packet", {99998, 99999, 100000, 0, 1, 2},
       {998, 999, 0, 0, 1, 2}, 0, 0},
      {"counter wraps", {4294967294u, 4294967295u, 0, 1}, {294, 295, 0, 1}, 0, 0},
      {"late beyond the window restarts", {5000, 5001, 3000, 3001, 3002}, {0, 1, 0, 1, 2}, 0, 0},
      {"a far packet alone is late", {1, 2, 1000, 3, 4}, {1, 2, 3, 4}, 0, 1},
  };
  for (const Case& c : cases) {
    Port port;
    port.add();
    for (std::uint32_t counter : c.arrivals) port.arrive(counter);
    EXPECT_EQ(port.played(), c.played) << c.what;
    EXPECT_EQ(port.record().lost, c.lost) << c.what;
    EXPECT_EQ(port.record().late, c.late) << c.what;
    EXPECT_EQ(port.record().packets, c.arrivals.size()) << c.what;
  }
}

// Packets with the stream's name and a counter far ahead, sent in a burst while the real stream
// plays at its own pace: counted late, never followed, and the stream plays on without a gap.
TEST(VbanReceiver, AForgedCounterJumpDoesNotMuteTheStream) {
  const auto packet_time = std::chrono::nanoseconds(1'000'000'000LL * FRAMES / STREAM_RATE);
  // Four forged packets back to back, right after a real one or in a pause of the real stream
  // (a sender held up for three packets' time).
  const struct {
    std::uint32_t ahead;
    std::chrono::nanoseconds pause;
  } cases[] = {{1000, 10us}, {100000, 10us}, {1000, 3 * packet_time}};
  for (const auto& c : cases) {
    Port port;
    port.add();
    std::vector<int> expected;
    for (std::uint32_t counter = 1; counter <= 40; ++counter) {
      port.arrive(counter, packet_time);
      expected.push_back(static_cast<int>(counter));
      if (counter == 20) {
        for (std::uint32_t k = 0; k < 4; ++k) port.arrive(counter + c.ahead + k, k == 0 ? c.pause : 10us);
      }
    }
    EXPECT_EQ(port.played(), expected) << c.ahead;
    EXPECT_EQ(port.record().lost, 0u) << c.ahead;
    EXPECT_EQ(port.record().late, 4u) << c.ahead;
  }
}

// A lost packet is given up on once the next one has waited GAP_WAIT_LIMIT, long before four
// later ones would have arrived: the strip is never left waiting the mixer's 20 ms.
TEST(VbanReceiver, ALostPacketIsGivenUpOnWithinFiveMilliseconds) {
  Port port;
  port.add();
  port.arrive(1, 5333us);
  port.arrive(3, 10667us);  // 2 was lost
  EXPECT_EQ(port.played(), (std::vector<int>{1}));
  port.arrive(4, 5333us);
  EXPECT_EQ(port.played(), (std::vector<int>{-1, 3, 4}));
  EXPECT_EQ(port.record().lost, 1u);
}

// A clean stream played by a stand-in for the mixer that keeps real time, as an output does: it
// takes `piece` blocks at a time, and stops taking for the stall (a sound server that stalled);
// after it, it either takes what it missed at once (an output that catches up) or carries on at
// real time, so that what piled up stays in the ring unless the receiver leaves it out.
TEST(VbanReceiver, BacklogAfterAStallShrinksToTheJitterReserve) {
  constexpr std::uint32_t JITTER_MS = 20;
  const std::size_t reserve = vban_jitter_target(JITTER_MS, STREAM_RATE);
  constexpr std::size_t PACKETS_PER_BLOCK = STRIP_BLOCK_FLOATS / (2 * FRAMES);
  constexpr std::uint32_t PACKETS = 3000;  // 4 s
  constexpr std::uint32_t STALL_FROM = 300;
  constexpr std::uint32_t STALL = 150;  // 200 ms: an output that catches up has done so within a window
  static_assert(std::chrono::nanoseconds(1'000'000'000LL * FRAMES * STALL / STREAM_RATE) < BACKLOG_WINDOW);
  const struct Case {
    const char* what;
    std::size_t piece;            // blocks taken at a time
    std::uint32_t stall_packets;  // the stall's length in packet times
    bool catch_up;
    bool lose_one_while_leaving_out;
    bool left_out;  // some packets are left out as backlog
  } cases[] = {
      {"clean, block by block", 1, 0, false, false, false},
      {"clean, four blocks at a time", 4, 0, false, false, false},
      {"a 200 ms stall", 1, STALL, false, false, true},
      {"a 200 ms stall, four blocks at a time", 4, STALL, false, false, true},
      {"a 200 ms stall that the output catches up", 1, STALL, true, false, false},
      {"a 200 ms stall, then a packet lost while the backlog goes", 1, STALL, false, true, true},
  };
  for (const Case& c : cases) {
    Port port;
    port.add("", JITTER_MS);
    RingConsumer& ring = port.rings[0];
    std::vector<float> taken;
    std::vector<float> block(STRIP_BLOCK_FLOATS);
    std::size_t gaps = 0;
    std::size_t owed = 0;
    bool playing = false;
    // The backlog: the ring's lowest fill over the last second, seen before each packet.
    std::size_t backlog = RING_FLOATS;
    std::optional<std::uint32_t> lost;
    const Instant start = port.clock.now();
    for (std::uint32_t counter = 0; counter < PACKETS; ++counter) {
      if (counter >= PACKETS - 750) backlog = std::min(backlog, ring.fill());
      // Lost: the fifth packet after the first one left out.
      const bool leaving_out = port.record().late > 0;
      if (c.lose_one_while_leaving_out && leaving_out && !lost) lost = counter + 4;
      const auto due = start + std::chrono::nanoseconds(1'000'000'000LL * FRAMES * counter / STREAM_RATE);
      const auto step = due - port.clock.now();
      if (counter == lost) {
        port.clock.advance(step);
      } else {
        port.arrive(counter, step);
      }

      if ((counter + 1) % (PACKETS_PER_BLOCK * c.piece) != 0) continue;
      playing = playing || ring.fill() >= c.piece * STRIP_BLOCK_FLOATS;
      if (!playing) continue;
      if (counter >= STALL_FROM && counter < STALL_FROM + c.stall_packets) {
        owed += c.piece;
        continue;
      }
      const std::size_t blocks = c.piece + (c.catch_up ? owed : 0);
      owed = 0;
      for (std::size_t b = 0; b < blocks; ++b) {
        if (ring.read(block.data(), block.size()) < block.size()) ++gaps;
        taken.insert(taken.end(), block.begin(), block.end());
      }
    }

    // What was played: packets in order, each once, and a block of silence for the lost one. A
    // packet's value gives its counter modulo 1000; left-out packets are what it skips.
    std::size_t silences = 0;
    std::uint64_t skipped = 0;
    std::int64_t previous = -1;
    for (std::size_t k = 0; k < taken.size(); k += 2 * FRAMES) {
      ++previous;
      if (taken[k] == 0.0f) {
        ++silences;
        continue;
      }
      const std::int64_t value = std::lround(taken[k] * 1000) - 1;
      const std::int64_t ahead = ((value - previous) % 1000 + 1000) % 1000;
      skipped += static_cast<std::uint64_t>(ahead);
      previous += ahead;
    }
    EXPECT_EQ(gaps, 0u) << c.what;
    EXPECT_EQ(silences, c.lose_one_while_leaving_out ? 1u : 0u) << c.what;
    EXPECT_EQ(port.record().lost, c.lose_one_while_leaving_out ? 1u : 0u) << c.what;
    EXPECT_EQ(port.record().late, skipped) << c.what;  // what was left out counts late
    EXPECT_EQ(skipped > 0, c.left_out) << c.what;
    // What is left of the stall's backlog: no more than the reserve and a block.
    EXPECT_LE(backlog, reserve + STRIP_BLOCK_FLOATS) << c.what;
  }
}

TEST(VbanReceiver, CountsButDoesNotPlayAnotherRate) {
  Port port;
  port.add();
  port.arrive(1, 1ms, "Mic", 44100);
  port.arrive(2, 7ms, "Mic", 44100);
  const StreamRecord record = port.record();
  EXPECT_EQ(record.packets, 2u);
  EXPECT_EQ(record.bytes, 2u * (28 + FRAMES * 8));
  EXPECT_EQ(record.rate, 44100u);
  EXPECT_TRUE(record.rate_mismatch);
  EXPECT_EQ(record.jitter_ms, 0.0f);
  EXPECT_EQ(record.buffer_ms, 0.0f);
  EXPECT_EQ(record.peer, "127.0.0.1:50000");
  EXPECT_EQ(stream_status(*port.stats[0], port.clock.now()).state, "rate");
  EXPECT_TRUE(port.played().empty());
}

TEST(VbanReceiver, ThePeerShownIsTheSenderOfTheLastPacket) {
  Port port;
  port.add();
  const SocketAddress other_port{IpAddress::loopback_v4(), 50001};
  const SocketAddress other_host{parse_ip("::1").value(), 50000};
  const std::pair<SocketAddress, const char*> senders[] = {
      {SENDER, "127.0.0.1:50000"},
      {other_port, "127.0.0.1:50001"},
      {other_host, "[::1]:50000"},
      {SENDER, "127.0.0.1:50000"},
  };
  std::uint32_t counter = 0;
  for (const auto& [sender, text] : senders) {
    port.arrive(++counter, 1ms, "Mic", STREAM_RATE, sender);
    EXPECT_EQ(port.record().peer, text);
  }
}

TEST(VbanReceiver, HoldsAudioBackUntilTheJitterTargetThenAfterEveryTimeout) {
  Port port;
  port.add("", 4);  // 192 frames at 48 kHz: 384 floats, three packets of 64 frames
  port.arrive(1);
  port.arrive(2);
  EXPECT_TRUE(port.played().empty());
  EXPECT_EQ(port.record().buffer_ms, 0.0f);  // the prebuffer is not counted
  port.arrive(3);
  EXPECT_EQ(port.played(), (std::vector<int>{1, 2, 3}));
  port.arrive(4);
  EXPECT_EQ(port.played(), (std::vector<int>{4}));
  EXPECT_FLOAT_EQ(port.record().buffer_ms, 64.0f * 1000.0f / 48000.0f);

  // A one-second pause: timed out after 500 ms, then a new sequence and a new prebuffer.
  port.clock.advance(501ms);
  EXPECT_EQ(stream_status(*port.stats[0], port.clock.now()).state, "timeout");
  port.arrive(50, 499ms);
  port.arrive(51);
  EXPECT_TRUE(port.played().empty());
  port.arrive(52);
  EXPECT_EQ(port.played(), (std::vector<int>{50, 51, 52}));
  EXPECT_EQ(port.record().lost, 0u);  // the jump after the timeout is no loss
}

TEST(VbanReceiver, ExactlyTheTimeoutIsNotYetATimeout) {
  Port port;
  port.add("", 4);
  port.arrive(1);
  port.arrive(2);
  port.arrive(3, 500ms);  // the sweep at 500 ms keeps the sequence and the prebuffer
  EXPECT_EQ(port.played(), (std::vector<int>{1, 2, 3}));
}

TEST(VbanReceiver, ZeroJitterPlaysFromTheFirstPacket) {
  Port port;
  port.add("", 0);
  port.arrive(7);
  EXPECT_EQ(port.played(), (std::vector<int>{7}));
  EXPECT_TRUE(port.receivers[0].started());
}

TEST(VbanReceiver, CounterJumpKeepsThePrebufferAndStartedState) {
  Port port;
  port.add("", 4);
  port.arrive(1);
  port.arrive(100000);  // restart without a timeout: prebuffer keeps packet 1
  port.arrive(100001);
  port.arrive(100002);  // the third confirms the jump
  EXPECT_EQ(port.played(), (std::vector<int>{1, 0, 1, 2}));
}

TEST(VbanReceiver, MatchesNameAndSenderFilters) {
  Port port;
  port.add("Mic");
  port.add("");
  port.add("", 0, parse_ip("192.168.1.20").value());
  // Each packet after a stream timeout: each starts a new sequence, whichever receivers saw the
  // last one.
  port.arrive(1001, 600ms, "Mic");
  port.arrive(3002, 600ms, "Music");
  port.arrive(5003, 600ms, "mic");  // names match byte for byte
  port.arrive(7004, 600ms, "Mic", STREAM_RATE, SocketAddress{parse_ip("192.168.1.20").value(), 6980});
  port.arrive(9005, 600ms, "Mic", STREAM_RATE, SocketAddress{parse_ip("::ffff:192.168.1.20").value(), 6980});
  EXPECT_EQ(port.played(0), (std::vector<int>{1, 4, 5}));
  EXPECT_EQ(port.played(1), (std::vector<int>{1, 2, 3, 4, 5}));
  EXPECT_EQ(port.played(2), (std::vector<int>{4}));  // an IPv6 sender never matches an IPv4 filter
  const auto heard = heard_snapshot(port.heard);
  ASSERT_EQ(heard.size(), 5u);  // every stream is listed, played or not
  EXPECT_EQ(heard[0].from, "127.0.0.1");
  EXPECT_EQ(heard[0].port, 6980);
}

TEST(VbanReceiver, IgnoresInvalidDatagramsEntirely) {
  Port port;
  port.add();
  auto bytes = datagram(1);
  bytes[7] = 0x14;  // a codec
  EXPECT_FALSE(
      take_vban_datagram(bytes, SENDER, 6980, STREAM_RATE, port.receivers, port.recorder, port.scratch, port.clock.now()));
  EXPECT_EQ(port.record().packets, 0u);
  EXPECT_TRUE(heard_snapshot(port.heard).empty());
}

TEST(VbanReceiver, SmoothsTheArrivalJitter) {
  Port port;
  port.add();
  const auto packet_time = std::chrono::nanoseconds(FRAMES * 1'000'000'000ull / STREAM_RATE);  // 1.333 ms
  port.arrive(10, 1ms);
  port.arrive(11, packet_time);  // on time: no deviation
  EXPECT_NEAR(port.record().jitter_ms, 0.0f, 1e-5f);
  port.arrive(12, packet_time + 2ms);  // 2 ms late
  EXPECT_NEAR(port.record().jitter_ms, 2.0f * 0.0625f, 1e-5f);
  // One below its predecessor: media time is minus one packet, so the deviation is elapsed + 1.333 ms.
  port.arrive(11, 1ms);
  const float after_two = 2.0f * 0.0625f;
  const float deviation = 1.0f + 4.0f / 3.0f;
  EXPECT_NEAR(port.record().jitter_ms, after_two + (deviation - after_two) * 0.0625f, 1e-4f);
  EXPECT_EQ(port.record().late, 1u);
}

TEST(VbanReceiver, WrappingCountersStepByOneForTheJitter) {
  Port port;
  port.add();
  const auto packet_time = std::chrono::nanoseconds(FRAMES * 1'000'000'000ull / STREAM_RATE);
  port.arrive(4294967295u, 1ms);
  port.arrive(0, packet_time);
  EXPECT_NEAR(port.record().jitter_ms, 0.0f, 1e-4f);
}

TEST(VbanToStereo, TakesTheFirstTwoChannels) {
  const float mono[] = {0.1f, 0.2f};
  const float three[] = {1, 2, 3, 4, 5, 6, 7};  // the ragged tail is not a frame
  std::array<float, 8> out{};
  ASSERT_EQ(vban_to_stereo(mono, 1, out), 4u);
  EXPECT_EQ((std::array<float, 4>{out[0], out[1], out[2], out[3]}), (std::array<float, 4>{0.1f, 0.1f, 0.2f, 0.2f}));
  ASSERT_EQ(vban_to_stereo(three, 3, out), 4u);
  EXPECT_EQ((std::array<float, 4>{out[0], out[1], out[2], out[3]}), (std::array<float, 4>{1, 2, 4, 5}));
}

// Counters that leap (forged, or a sender that started again) are no samples of the jitter:
// taken as media time, each would add hours to it.
TEST(VbanReceiver, LeapingCountersLeaveTheJitterAlone) {
  Port port;
  port.add();
  const auto packet_time = std::chrono::nanoseconds(FRAMES * 1'000'000'000ull / STREAM_RATE);
  port.arrive(10, 1ms);
  for (std::uint32_t k = 0; k < 64; ++k) {
    port.arrive(k % 2 == 0 ? 0x8000'0000u + k : 0x7fff'0000u - k, packet_time);
    port.arrive(k % 2 == 0 ? 5 : 0xffff'fff0u, packet_time);
  }
  EXPECT_NEAR(port.record().jitter_ms, 0.0f, 1e-4f);
  // A step of a few lost packets still counts.
  port.arrive(100, packet_time);
  port.arrive(103, 3 * packet_time + 2ms);
  EXPECT_NEAR(port.record().jitter_ms, 2.0f * 0.0625f, 1e-4f);
}

TEST(VbanJitterTarget, IsTwiceTheFramesCapped) {
  EXPECT_EQ(vban_jitter_target(20, 48000), 1920u);
  EXPECT_EQ(vban_jitter_target(1000, 48000), 32768u);
  EXPECT_EQ(vban_jitter_target(0, 48000), 0u);
  EXPECT_EQ(vban_jitter_target(4294967295u, 192000), 32768u);  // 64-bit arithmetic
}
