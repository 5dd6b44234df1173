// The mixer loop one turn at a time on a clock the test moves: the input gate, the strip and
// bus waits with their once-per-episode lines, what a block meters, writes and sends, and that
// a turn allocates nothing and takes no lock.

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lock_counter.hpp"
#include "net/udp_test_peer.hpp"
#include "vindle_io/engine_status.hpp"
#include "vindle_io/mixer_thread.hpp"
#include "vindle_io/resampler.hpp"
#include "vindle_testing/allocation_counter.hpp"

using namespace std::chrono_literals;
using namespace vindle_io;
using Turn = Mixer::Turn;

namespace {

constexpr std::uint32_t MIXER_RATE = 48000;
constexpr std::uint64_t BUS_TARGET = 1024;  // frames: the ring has no room at 4096 floats

// A mixer over rings whose other ends the test holds, with its report lines collected.
struct MixerRig {
  std::shared_ptr<SharedMix> mix = new_shared_mix(vindle_core::Graph{});
  std::array<RingProducer, STRIP_COUNT> strips;
  std::array<RingConsumer, BUS_COUNT> buses;
  std::vector<std::string> lines;
  std::unique_ptr<Mixer> mixer;
  Instant now = Instant() + 1h;

  MixerRig(std::initializer_list<std::size_t> strip_slots, std::initializer_list<std::size_t> bus_slots,
           std::vector<VbanSender> senders = {}, MixerReport report = nullptr,
           const std::function<void(MixerIo&)>& tune = nullptr) {
    MixerIo io;
    for (std::size_t i : strip_slots) {
      RingEnds ring = make_ring();
      strips[i] = ring.producer;
      io.strip_inputs[i] = ring.consumer;
    }
    for (std::size_t b : bus_slots) {
      RingEnds ring = make_ring();
      buses[b] = ring.consumer;
      io.bus_outputs[b] = ring.producer;
      io.bus_targets[b] = BUS_TARGET;
    }
    io.senders = std::move(senders);
    if (tune) tune(io);
    if (!report) report = [this](std::string_view line) { lines.emplace_back(line); };
    mixer = std::make_unique<Mixer>(mix, MIXER_RATE, std::move(io), std::move(report));
  }

  // Stereo frames of one value on a strip.
  void feed(std::size_t strip, std::size_t floats, float value = 0.25f) {
    const std::vector<float> samples(floats, value);
    ASSERT_EQ(strips[strip].write(samples.data(), samples.size()), floats);
  }
  void feed_block(std::size_t strip, float value = 0.25f) { feed(strip, STRIP_BLOCK_FLOATS, value); }

  Turn turn_at(std::chrono::microseconds since_start) { return mixer->turn(Instant() + 1h + since_start); }

  void drain(std::size_t bus) {
    std::vector<float> sink(buses[bus].fill());
    buses[bus].read(sink.data(), sink.size());
  }

  void set_graph(const std::function<void(vindle_core::Graph&)>& change) {
    vindle_core::Graph graph = *mix->graph.lock().value();
    change(graph);
    ASSERT_TRUE(replace_graph(*mix, graph));
  }
};

const std::string STRIP_2_STALLED = "strip 2 stalled: playing silence until it recovers";

}  // namespace

TEST(MixerTurn, WithoutAStripBlockOnlyParks) {
  vindle_test::UdpTestPeer peer;
  vindle_core::VbanOut out;
  out.to = peer.address_text();
  auto sender = new_vban_sender(out, 0, IpAddress::loopback_v4(), MIXER_RATE);
  ASSERT_TRUE(sender.ok()) << sender.error();
  const SharedStreamStats stats = sender.value().stats;
  std::vector<VbanSender> senders;
  senders.push_back(std::move(sender).value());

  // Output devices but no input: no block, no bus write, not even a bus-sourced VBAN packet.
  MixerRig outputs_only({}, {0, 1}, std::move(senders));
  for (auto t = 0ms; t < 1s; t += 2ms) ASSERT_EQ(outputs_only.turn_at(t), Turn::Park);
  EXPECT_EQ(outputs_only.buses[0].fill(), 0u);
  EXPECT_EQ(stats->packets.load(), 0u);

  // A strip ring one float short of a block does not open the gate either.
  MixerRig short_input({0}, {});
  short_input.feed(0, STRIP_BLOCK_FLOATS - 2);
  for (auto t = 0ms; t < 1s; t += 2ms) ASSERT_EQ(short_input.turn_at(t), Turn::Park);
  EXPECT_TRUE(short_input.lines.empty());
}

TEST(MixerTurn, AStripThatStopsStallsAfter20msOncePerEpisode) {
  MixerRig rig({0, 1}, {});
  rig.feed_block(0);
  rig.feed_block(1);
  EXPECT_EQ(rig.turn_at(0ms), Turn::Block);

  // Strip 2 falls silent: the mix waits for it, but not beyond 20 ms.
  rig.feed_block(0);
  EXPECT_EQ(rig.turn_at(1ms), Turn::Park);
  EXPECT_EQ(rig.turn_at(20ms), Turn::Park);  // 19 ms since the wait began
  EXPECT_TRUE(rig.lines.empty());
  EXPECT_EQ(rig.turn_at(21ms), Turn::Block);
  EXPECT_TRUE(rig.mixer->stalled(1));
  EXPECT_EQ(rig.lines, std::vector<std::string>{STRIP_2_STALLED});

  // While stalled it is not waited for and not read: a half block stays in its ring.
  rig.feed_block(0);
  rig.feed(1, STRIP_BLOCK_FLOATS / 2, 0.5f);
  take_meters(*rig.mix);
  EXPECT_EQ(rig.turn_at(27ms), Turn::Block);
  EXPECT_EQ(take_meters(*rig.mix).strips[1], 0.0f);
  EXPECT_EQ(rig.strips[1].fill(), STRIP_BLOCK_FLOATS / 2);

  // A whole block ends the episode silently and its sound is back.
  rig.feed(1, STRIP_BLOCK_FLOATS / 2, 0.5f);
  rig.feed_block(0);
  EXPECT_EQ(rig.turn_at(33ms), Turn::Block);
  EXPECT_FALSE(rig.mixer->stalled(1));
  EXPECT_EQ(take_meters(*rig.mix).strips[1], 0.5f);
  EXPECT_EQ(rig.strips[1].fill(), 0u);

  // A new silence is a new episode with its own line.
  rig.feed_block(0);
  EXPECT_EQ(rig.turn_at(40ms), Turn::Park);
  EXPECT_EQ(rig.turn_at(60ms), Turn::Block);
  EXPECT_EQ(rig.lines, (std::vector<std::string>{STRIP_2_STALLED, STRIP_2_STALLED}));
}

TEST(MixerTurn, TheRingsStartAtTheirFillTargets) {
  constexpr std::uint64_t STRIP_START = 600;  // frames
  constexpr std::uint64_t BUS_START = 700;
  // Strips 1 and 2 are devices, strip 3 a network stream that its receiver buffers.
  MixerRig rig({0, 1, 2}, {0, 1}, {}, nullptr, [&](MixerIo& io) {
    io.strip_start_fills[0] = io.strip_start_fills[1] = STRIP_START;
    io.bus_start_fills[0] = io.bus_start_fills[1] = BUS_START;
  });
  // Strip 1 holds older audio beyond its start fill, strip 2 a block but not its start fill.
  rig.feed(0, 200 * 2, 0.9f);
  rig.feed(0, STRIP_START * 2, 0.25f);
  rig.feed_block(1);
  rig.feed_block(2);

  const Turn waiting = rig.turn_at(0ms);
  EXPECT_EQ(waiting, Turn::Park);
  EXPECT_EQ(waiting.waiting, strip_bit(1));
  EXPECT_EQ(waiting.until, Instant() + 1h + 100ms);
  // A block is not enough yet: the thread parks instead of turning again at once.
  EXPECT_FALSE(rig.mixer->satisfied(strip_bit(1)));
  EXPECT_EQ(rig.buses[0].fill(), 0u);

  rig.feed(1, STRIP_START * 2 - STRIP_BLOCK_FLOATS);
  EXPECT_TRUE(rig.mixer->satisfied(strip_bit(1)));
  EXPECT_EQ(rig.turn_at(3ms), Turn::Block);
  // The oldest audio went; the first block is the newest start fill's.
  EXPECT_EQ(take_meters(*rig.mix).strips[0], 0.25f);
  EXPECT_EQ(rig.strips[0].fill(), STRIP_START * 2 - STRIP_BLOCK_FLOATS);
  EXPECT_EQ(rig.strips[1].fill(), STRIP_START * 2 - STRIP_BLOCK_FLOATS);
  EXPECT_EQ(rig.strips[2].fill(), 0u);
  // Each bus plays its start fill of silence, then the mix.
  for (std::size_t b : {0, 1}) {
    ASSERT_EQ(rig.buses[b].fill(), BUS_START * BUS_CHANNELS + BUS_BLOCK_FLOATS);
    std::vector<float> lead(BUS_START * BUS_CHANNELS, 1.0f);
    rig.buses[b].read(lead.data(), lead.size());
    EXPECT_TRUE(std::ranges::all_of(lead, [](float sample) { return sample == 0.0f; })) << "bus " << b;
  }
  EXPECT_TRUE(rig.lines.empty());
}

TEST(MixerTurn, AStripShortOfItsStartFillIsWaitedFor100msOnly) {
  MixerRig rig({0, 1}, {}, {}, nullptr, [](MixerIo& io) { io.strip_start_fills = {600, 600}; });
  rig.feed(0, 600 * 2);
  rig.feed_block(1);
  EXPECT_EQ(rig.turn_at(0ms), Turn::Park);
  // Two cycles of a device that hands over 10 or 21 ms at a time take longer than 20 ms.
  EXPECT_EQ(rig.turn_at(21ms), Turn::Park);
  EXPECT_EQ(rig.turn_at(99ms), Turn::Park);
  EXPECT_EQ(rig.turn_at(100ms), Turn::Block);
  EXPECT_EQ(rig.strips[1].fill(), 0u);
  EXPECT_TRUE(rig.lines.empty());
}

TEST(MixerTurn, AudioFarLaterThanTheRingAllowsForIsDroppedNotPlayedLate) {
  constexpr std::size_t START = 600;  // frames
  MixerRig rig({0}, {}, {}, nullptr, [](MixerIo& io) { io.strip_start_fills[0] = START; });
  rig.feed(0, START * 2);
  ASSERT_EQ(rig.turn_at(0ms), Turn::Block);
  // A device that hands over four blocks a cycle swings the ring up to 1,368 frames, below
  // twice its start fill on average: nothing goes.
  auto at = 0ms;
  for (int block = 0; block < 100; ++block) {
    if (block % 4 == 0) rig.feed(0, 4 * STRIP_BLOCK_FLOATS);
    ASSERT_EQ(rig.turn_at(at += 6ms), Turn::Block);
  }
  ASSERT_EQ(rig.strips[0].fill(), START * 2 - STRIP_BLOCK_FLOATS);
  // A device back from a stall hands over 100 ms it owed: within a few blocks the oldest goes,
  // the newest start fill stays and is what plays next.
  rig.feed(0, 10 * START * 2, 0.25f);
  rig.feed(0, START * 2, 0.5f);
  int blocks = 0;
  while (rig.strips[0].fill() > START * 2 && blocks < 10) {
    ASSERT_EQ(rig.turn_at(at += 6ms), Turn::Block);
    ++blocks;
  }
  EXPECT_LE(blocks, 4);
  take_meters(*rig.mix);
  ASSERT_EQ(rig.turn_at(at += 6ms), Turn::Block);
  EXPECT_EQ(take_meters(*rig.mix).strips[0], 0.5f);
  EXPECT_TRUE(rig.lines.empty());
}

TEST(MixerTurn, EachWaitIsMeasuredFromItsOwnStart) {
  MixerRig rig({0, 1}, {});
  rig.feed_block(0);
  EXPECT_EQ(rig.turn_at(0ms), Turn::Park);
  EXPECT_EQ(rig.turn_at(15ms), Turn::Park);
  rig.feed_block(1);  // strip 2 arrives in time
  EXPECT_EQ(rig.turn_at(16ms), Turn::Block);
  // The next wait starts afresh: 15 ms more is still within the limit.
  rig.feed_block(0);
  EXPECT_EQ(rig.turn_at(17ms), Turn::Park);
  EXPECT_EQ(rig.turn_at(36ms), Turn::Park);
  EXPECT_TRUE(rig.lines.empty());
  EXPECT_FALSE(rig.mixer->stalled(1));
}

TEST(MixerTurn, AllInputsStoppedParksWithoutALine) {
  MixerRig rig({0, 1, 2}, {});
  for (std::size_t i : {0, 1, 2}) rig.feed_block(i);
  EXPECT_EQ(rig.turn_at(0ms), Turn::Block);
  for (auto t = 1ms; t < 2s; t += 2ms) ASSERT_EQ(rig.turn_at(t), Turn::Park);
  EXPECT_TRUE(rig.lines.empty());
  rig.feed_block(2);  // one of them comes back: the others are waited for, then stalled
  EXPECT_EQ(rig.turn_at(2s), Turn::Park);
  EXPECT_EQ(rig.turn_at(2s + 20ms), Turn::Block);
  EXPECT_EQ(rig.lines, (std::vector<std::string>{"strip 1 stalled: playing silence until it recovers",
                                                 STRIP_2_STALLED}));
}

TEST(MixerTurn, ABusThatDoesNotDrainIsSkippedAfter100msAndTheRestGoesOn) {
  vindle_test::UdpTestPeer peer;
  vindle_core::VbanOut out;
  out.to = peer.address_text();
  out.bus = 2;
  auto sender = new_vban_sender(out, 0, IpAddress::loopback_v4(), MIXER_RATE);
  ASSERT_TRUE(sender.ok()) << sender.error();
  const SharedStreamStats a3_stream = sender.value().stats;
  std::vector<VbanSender> senders;
  senders.push_back(std::move(sender).value());
  MixerRig rig({0}, {0, 2}, std::move(senders));
  rig.set_graph([](vindle_core::Graph& g) { g.strips[0].routes[0] = g.strips[0].routes[2] = true; });

  // Four blocks fill A3 to its target; A1 is drained as a device would.
  auto t = 0ms;
  for (int block = 0; block < 4; ++block) {
    rig.feed_block(0);
    ASSERT_EQ(rig.turn_at(t += 6ms), Turn::Block);
    rig.drain(0);
  }
  ASSERT_EQ(rig.buses[2].fill(), 4 * BUS_BLOCK_FLOATS);

  rig.feed_block(0);
  const auto wait_start = t += 1ms;
  EXPECT_EQ(rig.turn_at(wait_start), Turn::Park);
  // The input keeps coming in real time while A3 does not drain.
  rig.feed(0, STRIP_CHANNELS * MIXER_RATE * 99 / 1000);
  EXPECT_EQ(rig.turn_at(wait_start + 99ms), Turn::Park);
  rig.feed(0, STRIP_CHANNELS * MIXER_RATE / 1000);
  EXPECT_EQ(rig.turn_at(wait_start + 100ms), Turn::Block);
  EXPECT_TRUE(rig.mixer->skipped(2));
  EXPECT_EQ(rig.lines, std::vector<std::string>{"bus A3 not draining: skipping it until it does"});
  take_meters(*rig.mix);

  // Skipped: not written, but still mixed, metered and sent; the other bus is unaffected.
  const std::uint64_t packets_before = a3_stream->packets.load();
  t = wait_start + 100ms;
  for (int block = 0; block < 3; ++block) {
    rig.drain(0);
    rig.feed_block(0);
    ASSERT_EQ(rig.turn_at(t += 6ms), Turn::Block);
  }
  EXPECT_EQ(rig.buses[2].fill(), 4 * BUS_BLOCK_FLOATS);
  EXPECT_EQ(rig.buses[0].fill(), BUS_BLOCK_FLOATS);
  EXPECT_GT(take_meters(*rig.mix).buses[2], 0.2f);
  EXPECT_EQ(a3_stream->packets.load(), packets_before + 3);

  // Room again below the target: written again, no further line.
  float one;
  rig.buses[2].read(&one, 1);
  rig.feed_block(0);
  EXPECT_EQ(rig.turn_at(t += 6ms), Turn::Block);
  EXPECT_FALSE(rig.mixer->skipped(2));
  EXPECT_EQ(rig.buses[2].fill(), 5 * BUS_BLOCK_FLOATS - 1);
  EXPECT_EQ(rig.lines.size(), 1u);
}

// A strip or bus whose device the engine knows to be lost holds up nothing: the mix goes on at
// once, without a line, and the meters read nothing for it.
TEST(MixerTurn, ASlotWhoseDeviceIsLostIsNotWaitedFor) {
  MixerRig rig({0, 1}, {0, 2});
  rig.set_graph([](vindle_core::Graph& g) {
    g.strips[0].routes[0] = g.strips[0].routes[2] = true;
    g.strips[1].routes[0] = true;
  });
  rig.mix->device_lost[1] = true;                // In 2
  rig.mix->device_lost[STRIP_COUNT + 2] = true;  // A3
  // In 2 brings nothing and A3 fills up after four blocks, never drained: neither is waited for.
  auto t = 0ms;
  for (int block = 0; block < 8; ++block) {
    rig.feed_block(0);
    ASSERT_EQ(rig.turn_at(t += 1ms), Turn::Block) << "block " << block;
    rig.drain(0);
  }
  EXPECT_TRUE(rig.lines.empty());
  EXPECT_FALSE(rig.mixer->skipped(2));
  EXPECT_FALSE(rig.mixer->stalled(1));
  rig.feed(1, STRIP_BLOCK_FLOATS / 2, 0.5f);
  rig.feed_block(0);
  ASSERT_EQ(rig.turn_at(t += 1ms), Turn::Block);
  const Meters meters = take_meters(*rig.mix);
  EXPECT_EQ(meters.strips[0], 0.25f);
  EXPECT_EQ(meters.strips[1], 0.0f);
  EXPECT_EQ(meters.buses[0], 0.75f);
  EXPECT_EQ(meters.buses[2], 0.0f);
}

// The bus wait is timed by what the inputs bring as well as by the wall clock: a sound server
// that pauses every stream at once (a busy machine) is no bus fault, nor is input that comes in
// a burst, while a bus that stays full for 100 ms as the input keeps coming is one.
TEST(MixerTurn, ABusWaitIsTimedByTheInputs) {
  struct Case {
    const char* what;
    bool ring_full;            // the input's ring is full as the wait begins
    std::size_t input_floats;  // brought just after the wait began
    bool skipped;              // at 100 ms (never before)
  };
  const Case cases[] = {
      {"100 ms of input at once", false, STRIP_CHANNELS * MIXER_RATE / 10, true},
      {"99 ms of input", false, STRIP_CHANNELS * MIXER_RATE * 99 / 1000, false},
      {"no input: every stream paused", false, 0, false},
      {"the input's ring full: what it drops counts", true, STRIP_CHANNELS * MIXER_RATE / 10, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MixerRig rig({0}, {0});
    auto t = 0ms;
    for (int block = 0; block < 4; ++block) {  // A1 at its target, then no more draining
      rig.feed_block(0);
      ASSERT_EQ(rig.turn_at(t += 6ms), Turn::Block);
    }
    rig.feed(0, c.ring_full ? rig.strips[0].room() : STRIP_BLOCK_FLOATS);
    const auto wait_start = t += 1ms;
    ASSERT_EQ(rig.turn_at(wait_start), Turn::Park);
    const std::vector<float> input(c.input_floats, 0.25f);
    rig.strips[0].write(input.data(), input.size());

    EXPECT_EQ(rig.turn_at(wait_start + 99ms), Turn::Park);
    EXPECT_EQ(rig.turn_at(wait_start + 100ms), c.skipped ? Turn::Block : Turn::Park);
    if (c.skipped) {
      EXPECT_TRUE(rig.mixer->skipped(0));
      EXPECT_EQ(rig.lines, std::vector<std::string>{"bus A1 not draining: skipping it until it does"});
      continue;
    }
    // However long the pause, no line; once A1 drains again the mix goes on as before.
    for (auto pause = 101ms; pause < 2s; pause += 10ms) ASSERT_EQ(rig.turn_at(wait_start + pause), Turn::Park);
    float one;
    rig.buses[0].read(&one, 1);
    EXPECT_EQ(rig.turn_at(wait_start + 2s), Turn::Block);
    EXPECT_FALSE(rig.mixer->skipped(0));
    EXPECT_TRUE(rig.lines.empty());
  }
}

TEST(MixerBlock, MetersTheRawInputsAndTheClippedBusFolds) {
  MixerRig rig({0, 1, 2, 3}, {0});
  rig.set_graph([](vindle_core::Graph& g) {
    g.strips[0].mute = true;
    g.strips[0].gain = 0.0f;
    g.strips[0].routes[0] = true;
    // Two centred strips: each puts half of itself on the front and half on the rear plane,
    // and together they reach 1.6 before the fold clips.
    g.strips[1].routes[0] = g.strips[2].routes[0] = true;
    g.strips[1].routes[1] = true;
  });
  rig.feed_block(0, 0.6f);
  rig.feed_block(1, 0.8f);
  rig.feed_block(2, 0.8f);
  rig.feed_block(3, 1.7f);
  ASSERT_EQ(rig.turn_at(0ms), Turn::Block);
  const Meters meters = take_meters(*rig.mix);
  EXPECT_EQ(meters.strips[0], 0.6f);  // before mute and fader
  EXPECT_EQ(meters.strips[3], 1.7f);  // above full scale, kept
  EXPECT_EQ(meters.buses[0], 1.0f);
  EXPECT_NEAR(meters.buses[1], 0.8f, 1e-4f);  // A2 has no device, it is metered all the same
  EXPECT_EQ(meters.buses[2], 0.0f);

  // The bus ring gets the four planes interleaved: 0.8 on each (the clip is in the fold only).
  std::vector<float> written(rig.buses[0].fill());
  ASSERT_EQ(written.size(), BUS_BLOCK_FLOATS);
  rig.buses[0].read(written.data(), written.size());
  EXPECT_NEAR(written[100 * 4 + 0], 0.8f, 1e-4f);
  EXPECT_NEAR(written[100 * 4 + 3], 0.8f, 1e-4f);

  // A graph change is heard from the next block on.
  rig.set_graph([](vindle_core::Graph& g) { g.strips[2].routes[0] = false; });
  for (std::size_t i : {0, 1, 2, 3}) rig.feed_block(i, 0.8f);
  ASSERT_EQ(rig.turn_at(6ms), Turn::Block);
  EXPECT_NEAR(take_meters(*rig.mix).buses[0], 0.8f, 1e-4f);
}

TEST(MixerBlock, AStripStreamCarriesOnlyItsFaderAndMute) {
  vindle_test::UdpTestPeer peer;
  const auto stream = [&](std::optional<std::size_t> strip, std::size_t bus) {
    vindle_core::VbanOut out;
    out.to = peer.address_text();
    out.format = Format::Float32;
    out.channels = 2;
    out.strip = strip;
    out.bus = bus;
    out.name = strip ? "In " + std::to_string(*strip + 1) : "Bus";
    auto sender = new_vban_sender(out, 0, IpAddress::loopback_v4(), MIXER_RATE);
    EXPECT_TRUE(sender.ok()) << sender.error();
    return std::move(sender).value();
  };
  std::vector<VbanSender> senders;
  senders.push_back(stream(0, 0));  // muted
  senders.push_back(stream(1, 0));  // gain 0.5, not routed, another strip soloed
  senders.push_back(stream(std::nullopt, 1));  // A2: the soloed strip
  MixerRig rig({0, 1, 2}, {}, std::move(senders));
  rig.set_graph([](vindle_core::Graph& g) {
    g.strips[0].mute = true;
    g.strips[1].gain = 0.5f;
    g.strips[2].solo = true;
    g.strips[2].routes[1] = true;
  });
  rig.feed_block(0, 0.6f);
  rig.feed_block(1, 0.8f);
  rig.feed_block(2, 0.3f);
  ASSERT_EQ(rig.turn_at(0ms), Turn::Block);

  // Stereo float32: packets of 179 and 77 frames per block and stream, in list order.
  const std::pair<const char*, float> expected[] = {{"In 1", 0.0f}, {"In 2", 0.4f}, {"Bus", 0.3f}};
  for (const auto& [name, level] : expected) {
    for (std::size_t frames : {179u, 77u}) {
      auto packet = peer.next_packet();
      ASSERT_TRUE(packet);
      EXPECT_EQ(packet->name, name);
      ASSERT_EQ(packet->samples.size(), 2 * frames);
      EXPECT_NEAR(packet->samples[0], level, 1e-4f) << name;
      EXPECT_NEAR(packet->samples[1], level, 1e-4f) << name;
    }
  }
}

// Blocks in hand for seconds (a burst, a flood, a sender whose clock runs fast): the mix still
// runs at the engine's rate, and over no second more than 1.5 % faster.
TEST(MixerTurn, AnInputFasterThanRealTimeCannotSpeedUpTheMix) {
  // An input at twice real time, in bursts of eight blocks; what does not fit its ring is lost.
  MixerRig rig({0}, {});
  const std::vector<float> burst(8 * STRIP_BLOCK_FLOATS, 0.25f);
  std::vector<std::chrono::microseconds> blocks;
  for (auto t = 0us; t < 3s; t += 250us) {
    if (t % 21333us < 250us) rig.strips[0].write(burst.data(), burst.size());
    if (rig.turn_at(t) == Turn::Block) blocks.push_back(t);
  }
  const double rate_blocks = MIXER_RATE / 256.0;
  ASSERT_GT(static_cast<double>(blocks.size()), 3 * rate_blocks);  // it does run at full speed
  for (std::size_t first = 0; first < blocks.size(); ++first) {
    const auto last = std::upper_bound(blocks.begin(), blocks.end(), blocks[first] + 1s - 1us);
    const auto in_window = static_cast<double>(last - (blocks.begin() + static_cast<std::ptrdiff_t>(first)));
    ASSERT_LE(in_window, rate_blocks * 1.015) << "a second from " << blocks[first].count() << " us";
  }
  // Yet it keeps up with an input 1 % fast.
  MixerRig fast({0}, {});
  const auto fast_block = std::chrono::nanoseconds(static_cast<std::int64_t>(256e9 / (MIXER_RATE * 1.0095)));
  std::chrono::nanoseconds fed{0};
  for (auto t = 0us; t < 10s; t += 250us) {
    while (fed <= t) {
      fast.feed_block(0);
      fed += fast_block;
    }
    fast.turn_at(t);
  }
  EXPECT_LE(fast.strips[0].fill(), 2 * STRIP_BLOCK_FLOATS);
}

// A device that takes a large piece at once (a sound server back from a stall) has its ring
// refilled at once from what the inputs hold, not at the mix's steady pace: otherwise the ring
// stays that much short for seconds and the next large piece finds it empty.
TEST(MixerTurn, ABusRingEmptiedAtOnceIsRefilledAtOnce) {
  MixerRig rig({0}, {0});
  rig.feed(0, 48 * STRIP_BLOCK_FLOATS);  // the inputs hold a backlog
  std::vector<float> piece(BUS_TARGET * BUS_CHANNELS);
  auto t = 0us;
  const auto turns_until_park = [&] {
    int blocks = 0;
    while (rig.turn_at(t) == Turn::Block) ++blocks;
    return blocks;
  };
  turns_until_park();  // the ring fills up to its target
  for (int block = 0; block < 20; ++block) {  // the device takes a block per block period
    t += 5333us;
    rig.buses[0].read(piece.data(), BUS_BLOCK_FLOATS);
    turns_until_park();
  }
  ASSERT_EQ(rig.buses[0].fill(), BUS_TARGET * BUS_CHANNELS);
  // It stalls for 60 ms, then takes the whole ring.
  t += 60ms;
  ASSERT_EQ(rig.turn_at(t), Turn::Park);
  rig.buses[0].read(piece.data(), piece.size());
  EXPECT_EQ(turns_until_park(), static_cast<int>(BUS_TARGET / vindle_core::dsp::BLOCK_FRAMES));
  EXPECT_EQ(rig.buses[0].fill(), BUS_TARGET * BUS_CHANNELS);
  EXPECT_TRUE(rig.lines.empty());
}

// A sound server that stops asking for 70 ms and then takes what it missed at once: the mixer
// refills the ring in a burst from what the input brought meanwhile. That burst makes up for the
// wait, so a second later the one-second limit must not count it and hold the mix back while the
// device plays its ring empty.
TEST(MixerTurn, TheCatchUpAfterAStalledDeviceIsNotHeldBackASecondLater) {
  MixerRig rig({0}, {0});
  const auto period = std::chrono::nanoseconds(static_cast<std::int64_t>(256e9 / MIXER_RATE));
  std::chrono::nanoseconds fed{0};
  std::chrono::nanoseconds played{0};
  std::size_t owed_floats = 0;  // what the device wants and has not had yet
  std::vector<float> piece(BUS_BLOCK_FLOATS);
  int short_turns = 0;
  rig.feed(0, 4 * STRIP_BLOCK_FLOATS);  // the jitter reserve
  for (auto t = 0us; t < 3s; t += 250us) {
    while (fed <= t) {  // the input keeps to real time throughout
      rig.feed_block(0);
      fed += period;
    }
    const bool stalled = t >= 500ms && t < 570ms;
    while (played <= t) {
      owed_floats += BUS_BLOCK_FLOATS;
      played += period;
    }
    while (!stalled && owed_floats >= BUS_BLOCK_FLOATS && rig.buses[0].fill() >= BUS_BLOCK_FLOATS) {
      rig.buses[0].read(piece.data(), piece.size());
      owed_floats -= BUS_BLOCK_FLOATS;
    }
    // Once it has caught up, the device never waits on a mix that has input in hand.
    if (!stalled && t > 600ms && owed_floats >= BUS_BLOCK_FLOATS && rig.strips[0].fill() >= STRIP_BLOCK_FLOATS) {
      ++short_turns;
    }
    while (rig.turn_at(t) == Turn::Block) {
    }
  }
  EXPECT_EQ(short_turns, 0);
  EXPECT_TRUE(rig.lines.empty()) << rig.lines.front();
}

namespace {

// A mixer that sends a strip over VBAN, turned through every path of a turn: blocks, a stalled
// strip, a bus that fills up and is skipped. Its report counts lines without allocating.
struct EveryPathRig {
  vindle_test::UdpTestPeer peer;
  int lines = 0;
  MixerRig rig;
  const std::vector<float> block = std::vector<float>(STRIP_BLOCK_FLOATS, 0.5f);

  EveryPathRig() : rig({0, 1}, {0, 1}, senders(peer), [this](std::string_view) { ++lines; }) {
    rig.set_graph([](vindle_core::Graph& g) {
      for (auto& strip : g.strips) strip.routes = {true, true};
    });
  }

  static std::vector<VbanSender> senders(const vindle_test::UdpTestPeer& peer) {
    vindle_core::VbanOut out;
    out.to = peer.address_text();
    out.strip = 1;
    std::vector<VbanSender> list;
    list.push_back(std::move(new_vban_sender(out, 0, IpAddress::loopback_v4(), MIXER_RATE)).value());
    return list;
  }

  void turn_every_path() {
    auto t = 0ms;
    for (int block_no = 0; block_no < 40; ++block_no) {
      rig.strips[0].write(block.data(), block.size());
      if (block_no < 5) rig.strips[1].write(block.data(), block.size());
      for (int park = 0; park < 60 && rig.mixer->turn(Instant() + (t += 2ms)) == Turn::Park; ++park) {
      }
    }
  }
};

}  // namespace

TEST(MixerTurn, AllocatesNothing) {
  EveryPathRig every_path;
  const long before = vindle_test::allocations_so_far();
  every_path.turn_every_path();
  EXPECT_EQ(vindle_test::allocations_so_far(), before);
  EXPECT_EQ(every_path.lines, 3);  // strip 2 stalled, A1 and A2 not draining
}

// Nothing the mixer shares with other threads (statistics the status reads, the graph) may make
// it wait for them.
TEST(MixerTurn, TakesNoLock) {
  if (!vindle_test::locks_are_counted()) GTEST_SKIP() << "locks are not counted under ThreadSanitizer";
  EveryPathRig every_path;
  const long before = vindle_test::locks_taken_by_this_thread();
  every_path.turn_every_path();
  EXPECT_EQ(vindle_test::locks_taken_by_this_thread(), before);
  EXPECT_TRUE(every_path.peer.next_packet()) << "the turns sent nothing over VBAN";
}
