// Block processing as the mixer thread uses it: fresh state, default graph, continuity across
// blocks and graph changes, no allocation, and recovery from values that are not finite.

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "vindle_core/dsp/tone_bands.hpp"
#include "vindle_testing/allocation_counter.hpp"
#include "vindle_testing/dsp_fixtures.hpp"

using namespace vindle_core;
using namespace vindle_core::dsp;
using namespace vindle_test;

namespace {

bool all_finite(const auto& planes) {
  return std::all_of(planes.begin(), planes.end(), [](const Plane& plane) {
    return std::all_of(plane.begin(), plane.end(), [](float x) { return std::isfinite(x); });
  });
}

bool within_full_scale(const BusPlanes& buses) {
  return std::all_of(buses.begin(), buses.end(), [](const Plane& plane) {
    return std::all_of(plane.begin(), plane.end(), [](float x) { return x >= -1.0f && x <= 1.0f; });
  });
}

bool state_finite(const MixDsp& dsp) {
  const auto finite = [](float x) { return std::isfinite(x); };
  bool ok = true;
  const auto filters_finite = [&](const auto& per_plane) {
    for (const auto& filters : per_plane)
      for (const Biquad& f : filters) ok = ok && finite(f.z1) && finite(f.z2);
  };
  for (std::size_t s = 0; s < STRIP_COUNT; ++s) {
    const StripChain& chain = dsp.strip(s);
    const ChorusLine& line = chain.chorus();
    ok = ok && finite(chain.gate().envelope()) && finite(chain.gate().gain()) && finite(chain.compressor().envelope());
    filters_finite(chain.tone_filters());
    filters_finite(chain.color_filters());
    ok = ok && finite(line.phase()) && std::all_of(line.left_line().begin(), line.left_line().end(), finite) &&
         std::all_of(line.right_line().begin(), line.right_line().end(), finite);
  }
  for (std::size_t b = 0; b < BUS_COUNT; ++b) {
    const BusChain& chain = dsp.bus(b);
    ok = ok && finite(chain.limiter().envelope());
    filters_finite(chain.tone_filters());
    filters_finite(chain.eq_filters());
  }
  return ok;
}

struct Mixer {
  MixDsp dsp;
  StripPlanes strips{};
  BusPlanes buses{};
  std::size_t block = 0;

  explicit Mixer(std::uint32_t rate = 48000) : dsp(rate) {}
  void run(const Graph& graph) {
    fill_strips(strips, block++);
    dsp.process(graph, strips, buses);
  }
};

}  // namespace

TEST(MixDsp, ChorusLinesHoldFiftyMillisecondsAndFour) {
  struct Case {
    std::uint32_t rate;
    std::size_t samples;
  };
  for (const Case& c : {Case{48000, 2404}, Case{44100, 2209}, Case{8000, 404}, Case{192000, 9604}}) {
    const MixDsp dsp(c.rate);
    for (std::size_t s = 0; s < STRIP_COUNT; ++s) {
      EXPECT_EQ(dsp.strip(s).chorus().left_line().size(), c.samples) << c.rate;
      EXPECT_EQ(dsp.strip(s).chorus().right_line().size(), c.samples) << c.rate;
    }
  }
  EXPECT_EQ(ChorusLine::line_length(-5.0f), 4u);
}

TEST(MixDsp, TheDefaultGraphPassesStripsAndLeavesBusesSilent) {
  Mixer mixer;
  fill_strips(mixer.strips, 3, 1.7);  // louder than full scale: nothing clips the strips
  const StripPlanes input = mixer.strips;
  for (Plane& plane : mixer.buses) plane.fill(0.5f);
  mixer.dsp.process(Graph{}, mixer.strips, mixer.buses);
  EXPECT_EQ(mixer.strips, input);
  for (const Plane& plane : mixer.buses) EXPECT_TRUE(std::all_of(plane.begin(), plane.end(), [](float x) { return x == 0.0f; }));
}

TEST(MixDsp, FreshStatesGiveIdenticalOutputs) {
  Mixer a, b;
  const Graph graph = all_effects_graph();
  for (int block = 0; block < 4; ++block) {
    a.run(graph);
    b.run(graph);
    ASSERT_EQ(a.buses, b.buses) << block;
    ASSERT_EQ(a.strips, b.strips) << block;
  }
  EXPECT_TRUE(std::any_of(a.buses[0].begin(), a.buses[0].end(), [](float x) { return x != 0.0f; }));
}

TEST(MixDsp, AFilledChorusLineChangesTheOutputUntilItIsOverwritten) {
  Graph graph;
  graph.strips[0].modulation = {0.0f, 0.5f};
  graph.strips[0].routes[0] = true;
  Mixer loud, quiet;
  loud.run(graph);  // the same number of frames through both, different audio
  quiet.strips = StripPlanes{};
  quiet.dsp.process(graph, quiet.strips, quiet.buses);
  quiet.block = loud.block;
  bool differed = false;
  for (int block = 0; block < 12; ++block) {
    loud.run(graph);
    quiet.run(graph);
    differed = differed || loud.buses != quiet.buses;
  }
  EXPECT_TRUE(differed);
  EXPECT_EQ(loud.buses, quiet.buses);  // 12 blocks of 256 frames refill the 2404-sample lines
}

TEST(MixDsp, BlocksContinueAsOneSignal) {
  // Four engine blocks and one 1024-frame pass of the span form give the same samples.
  constexpr std::size_t BLOCKS = 4;
  const Graph graph = all_effects_graph();
  Mixer engine;
  std::array<std::vector<float>, STRIP_PLANES> engine_strips, long_strips;
  std::array<std::vector<float>, BUS_PLANES> engine_buses, long_buses;
  for (std::size_t block = 0; block < BLOCKS; ++block) {
    StripPlanes input{};
    fill_strips(input, block);
    for (std::size_t c = 0; c < STRIP_PLANES; ++c) long_strips[c].insert(long_strips[c].end(), input[c].begin(), input[c].end());
    engine.run(graph);
    for (std::size_t c = 0; c < STRIP_PLANES; ++c) {
      engine_strips[c].insert(engine_strips[c].end(), engine.strips[c].begin(), engine.strips[c].end());
    }
    for (std::size_t k = 0; k < BUS_PLANES; ++k) {
      engine_buses[k].insert(engine_buses[k].end(), engine.buses[k].begin(), engine.buses[k].end());
    }
  }
  MixDsp whole(48000);
  std::array<std::span<float>, STRIP_PLANES> strip_list;
  std::array<std::span<float>, BUS_PLANES> bus_list;
  for (std::size_t c = 0; c < STRIP_PLANES; ++c) strip_list[c] = long_strips[c];
  for (std::size_t k = 0; k < BUS_PLANES; ++k) {
    long_buses[k].assign(BLOCKS * BLOCK_FRAMES, 0.0f);
    bus_list[k] = long_buses[k];
  }
  whole.process(graph, strip_list, bus_list);
  EXPECT_EQ(long_strips, engine_strips);
  EXPECT_EQ(long_buses, engine_buses);
}

TEST(MixDsp, AGraphChangeTakesEffectAtTheNextBlockWithoutResettingState) {
  const Graph before = all_effects_graph();
  Mixer changed, unchanged;
  for (int block = 0; block < 3; ++block) {
    changed.run(before);
    unchanged.run(before);
  }
  // Faders and bus gains are not part of the strip chain: the chain's output is the same as if
  // nothing had changed, so no envelope, filter or line was reset. The buses follow the new gains.
  Graph faders = before;
  for (Strip& strip : faders.strips) strip.gain = 0.25f;
  faders.buses[0].gain = 0.5f;
  changed.run(faders);
  unchanged.run(before);
  EXPECT_EQ(changed.strips, unchanged.strips);
  EXPECT_NE(changed.buses[0], unchanged.buses[0]);

  // A new tone band redesigns the filters but keeps their memory: the strip's tone stage now
  // equals the bank run on copies of the filters as they were.
  Graph tone_only;
  tone_only.strips[0].tone = {6.0f, 0.0f, 0.0f};
  Mixer mixer;
  mixer.run(tone_only);
  auto kept = mixer.dsp.strip(0).tone_filters()[0];
  ASSERT_NE(kept[0].z1, 0.0f);
  tone_only.strips[0].tone = {-4.0f, 2.0f, 0.0f};
  mixer.run(tone_only);
  std::vector<float> expected(BLOCK_FRAMES);
  StripPlanes input{};
  fill_strips(input, 1);
  std::copy(input[0].begin(), input[0].end(), expected.begin());
  biquad_bank(kept, tone_bands(tone_only.strips[0].tone), RATE, expected);
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), mixer.strips[0].begin()));
}

TEST(MixDsp, ABlockAllocatesNothing) {
  Mixer mixer;
  Graph graph = all_effects_graph();
  mixer.run(graph);
  const long before = allocations_so_far();
  for (int block = 0; block < 20; ++block) {
    graph.buses[block % 8].eq.bands[1].freq = 400.0f + static_cast<float>(block);  // redesigns too
    graph.strips[block % 8].tone.bass = static_cast<float>(block % 5);
    graph.strips[0].solo = block % 3 == 0;
    mixer.run(graph);
  }
  mixer.run(Graph{});
  EXPECT_EQ(allocations_so_far() - before, 0);
}

TEST(MixDsp, BadSamplesLeaveTheBlockSafeAndTheNextOneClean) {
  Mixer mixer;
  const Graph graph = all_effects_graph();
  mixer.run(graph);
  fill_strips(mixer.strips, mixer.block++);
  mixer.strips[0][10] = NOT_A_NUMBER;
  mixer.strips[1][10] = NOT_A_NUMBER;
  mixer.strips[2][50] = INFINITE;
  mixer.strips[5][200] = -INFINITE;
  mixer.dsp.process(graph, mixer.strips, mixer.buses);
  EXPECT_TRUE(all_finite(mixer.buses));
  EXPECT_TRUE(within_full_scale(mixer.buses));
  EXPECT_TRUE(state_finite(mixer.dsp));
  mixer.run(graph);
  EXPECT_TRUE(all_finite(mixer.strips));
  EXPECT_TRUE(all_finite(mixer.buses));
}

// One block of huge but finite samples into a compressed strip and a limited bus: the level
// detectors must forget it within a few release times, not the many seconds an envelope
// starting near 3e38 would take to decay.
TEST(MixDsp, AHugeBurstIsForgottenWithinAFewReleaseTimes) {
  constexpr std::size_t BLOCKS_PER_SECOND = 187;
  for (const float huge : {32768.0f, 3e38f}) {
    SCOPED_TRACE(huge);
    Graph graph;
    graph.strips[0].routes[0] = true;
    graph.strips[0].comp.enabled = true;  // threshold -20 dB, release 100 ms
    graph.buses[0].limiter.enabled = true;  // ceiling -1 dB, release 50 ms
    MixDsp dsp(48000);
    auto strips = std::make_unique<StripPlanes>();
    auto buses = std::make_unique<BusPlanes>();
    // A quiet tone (-26 dBFS: below the threshold) in blocks; the level of the bus's fold.
    const std::vector<float> tone = sine(BLOCK_FRAMES, 750.0, 0.05);
    const auto run_block = [&](float value_or_tone) {
      for (Plane& plane : *strips) plane.fill(0.0f);
      for (std::size_t i = 0; i < BLOCK_FRAMES; ++i) {
        (*strips)[0][i] = (*strips)[1][i] = value_or_tone == 0.0f ? tone[i] : value_or_tone;
      }
      dsp.process(graph, *strips, *buses);
      double peak = 0.0;
      for (std::size_t i = 0; i < BLOCK_FRAMES; ++i) peak = std::max(peak, std::fabs(double{fold_left(*buses, 0, i)}));
      return peak;
    };
    double reference = 0.0;
    for (std::size_t k = 0; k < BLOCKS_PER_SECOND; ++k) reference = run_block(0.0f);
    run_block(huge);
    run_block(-huge);
    std::size_t last_off = 0;  // the last block more than 1 dB away from the reference
    for (std::size_t k = 1; k <= 10 * BLOCKS_PER_SECOND; ++k) {
      if (std::fabs(db(run_block(0.0f) / reference)) > 1.0) last_off = k;
    }
    EXPECT_TRUE(state_finite(dsp));
    // Ten times the compressor's release time at most (the limiter's is shorter).
    EXPECT_LE(last_off, BLOCKS_PER_SECOND) << "recovered only after " << last_off << " blocks";
  }
}

TEST(MixDsp, SettingsThatAreNotFiniteCrashNothingAndLeaveNoTrace) {
  struct Case {
    const char* what;
    void (*spoil)(Graph&);
  };
  const Case cases[] = {
      {"infinite fader", [](Graph& g) { g.strips[0].gain = INFINITE; }},
      {"infinite bus gain", [](Graph& g) { g.buses[1].gain = -INFINITE; }},
      {"infinite make-up", [](Graph& g) { g.strips[2].comp.makeup_db = INFINITE; }},
      {"threshold minus infinity at ratio 1", [](Graph& g) { g.strips[3].comp = {true, -INFINITE, 1.0f, 0.0f, 0.0f, 0.0f}; }},
      {"infinite band gain", [](Graph& g) { g.buses[2].eq.bands[0].gain_db = INFINITE; }},
      {"infinite ceiling", [](Graph& g) { g.buses[3].limiter.ceiling_db = -INFINITE; }},
      {"NaN times", [](Graph& g) { g.strips[4].gate = {true, NOT_A_NUMBER, NOT_A_NUMBER, NOT_A_NUMBER}; }},
      {"NaN compressor", [](Graph& g) { g.strips[4].comp = {true, NOT_A_NUMBER, NOT_A_NUMBER, NOT_A_NUMBER, NOT_A_NUMBER, NOT_A_NUMBER}; }},
      {"NaN pads", [](Graph& g) { g.strips[5].position = g.strips[5].color = {NOT_A_NUMBER, NOT_A_NUMBER}; }},
      {"NaN chorus", [](Graph& g) { g.strips[6].modulation = {NOT_A_NUMBER, NOT_A_NUMBER}; }},
      {"NaN tone", [](Graph& g) { g.buses[4].tone = g.strips[7].tone = {NOT_A_NUMBER, 1.0f, NOT_A_NUMBER}; }},
      {"NaN bands", [](Graph& g) { g.buses[5].eq.bands[2] = {BandKind::Peak, NOT_A_NUMBER, NOT_A_NUMBER, NOT_A_NUMBER}; }},
      {"NaN limiter", [](Graph& g) { g.buses[6].limiter.ceiling_db = NOT_A_NUMBER; }},
  };
  const Graph good = all_effects_graph();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Graph bad = good;
    c.spoil(bad);
    Mixer mixer;
    mixer.run(good);
    mixer.run(bad);
    mixer.run(bad);
    EXPECT_TRUE(all_finite(mixer.buses));
    EXPECT_TRUE(within_full_scale(mixer.buses));
    EXPECT_TRUE(state_finite(mixer.dsp));
    mixer.run(good);  // the settings repaired: the very next block is clean
    EXPECT_TRUE(all_finite(mixer.strips));
    EXPECT_TRUE(all_finite(mixer.buses));
  }
}
