// The bus chain: limiter ceiling and release, mute, gain, clip, and tone and equalizer against
// the filter bank.

#include <algorithm>
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "vindle_core/dsp/bus_chain.hpp"
#include "vindle_core/dsp/mix_dsp.hpp"
#include "vindle_core/dsp/tone_bands.hpp"
#include "vindle_testing/dsp_fixtures.hpp"

using namespace vindle_core;
using namespace vindle_core::dsp;
using namespace vindle_test;

namespace {

// Strip 0 routed to A1 only, fully front so that its left channel lands on front left alone.
struct BusRig {
  MixDsp dsp{48000};
  StripPlanes strips{};
  BusPlanes buses{};
  Graph graph;

  BusRig() {
    graph.strips[0].routes[0] = true;
    graph.strips[0].position = {0.0f, -1.0f};
  }
  // Fills strip 0's two planes with constants, so a result does not depend on the frame unless a
  // stage changes over time. The other strips stay at zero, and the mixer keeps its state from one
  // run to the next.
  void run(float left, float right) {
    strips[0].fill(left);
    strips[1].fill(right);
    dsp.process(graph, strips, buses);
  }
};

// Compares exactly. A sample that is not a number equals nothing and so fails the check, while -0
// counts as 0.
bool all_equal(const Plane& plane, float value) {
  return std::all_of(plane.begin(), plane.end(), [&](float x) { return x == value; });
}

}  // namespace

TEST(BusChain, LimiterHoldsTheStereoFoldAtTheCeiling) {
  // Front left and rear left 0.6 each: the fold plays 1.2, so every plane is scaled until the
  // fold reaches 10^(-1/20).
  BusRig rig;
  // The centre position splits the left input evenly between front and rear, giving the two planes
  // of 0.6.
  rig.graph.strips[0].position = {0.0f, 0.0f};
  rig.graph.buses[0].limiter = {true, -1.0f};
  rig.run(1.2f, 0.0f);
  // About 0.891, so each of the two planes ends near 0.446.
  const double ceiling = std::pow(10.0, -1.0 / 20.0);
  for (std::size_t i = 0; i < BLOCK_FRAMES; i += 37) {
    EXPECT_NEAR(fold_left(rig.buses, 0, i), ceiling, 1e-6);
    EXPECT_NEAR(rig.buses[0][i], ceiling / 2.0, 1e-6);
    EXPECT_EQ(rig.buses[1][i], 0.0f);
  }
  // The envelope holds the level before scaling, and it is the fold's 1.2 rather than a single
  // plane's 0.6. A limiter that watched only the planes would see 0.6, below the ceiling, and do
  // nothing.
  EXPECT_FLOAT_EQ(rig.dsp.bus(0).limiter().envelope(), 1.2f);
}

TEST(BusChain, LimiterBelowTheCeilingChangesNothingButFollowsThePeaks) {
  BusRig limited, plain;
  limited.graph.buses[0].limiter = {true, -1.0f};
  limited.run(0.5f, -0.3f);
  plain.run(0.5f, -0.3f);
  EXPECT_EQ(limited.buses, plain.buses);
  // The larger magnitude of 0.5 and -0.3. With constant input the envelope rises to it at once and
  // stays there exactly.
  EXPECT_EQ(limited.dsp.bus(0).limiter().envelope(), 0.5f);
}

TEST(BusChain, LimiterReleasesWithAFiftyMillisecondTimeConstant) {
  BusRig rig;
  rig.graph.buses[0].limiter = {true, -1.0f};
  rig.run(0.8f, 0.0f);
  rig.run(0.0f, 0.0f);
  // One silent block is 256 frames and 50 ms at 48 kHz is 2400 frames, so the envelope falls from
  // 0.8 to about 0.719.
  EXPECT_NEAR(rig.dsp.bus(0).limiter().envelope(), 0.8 * std::exp(-256.0 / 2400.0), 1e-4);
}

TEST(BusChain, AMutedBusIsSilentWhileItsLimiterStillTracks) {
  BusRig rig;
  rig.graph.buses[0].limiter = {true, -6.0f};
  rig.graph.buses[0].tone = {6.0f, 0.0f, 0.0f};
  rig.run(0.9f, 0.9f);
  const float loud = rig.dsp.bus(0).limiter().envelope();
  rig.graph.buses[0].mute = true;
  rig.run(0.9f, 0.9f);
  for (std::size_t p = 0; p < 4; ++p) EXPECT_TRUE(all_equal(rig.buses[p], 0.0f)) << p;
  // The limiter comes after the mute and so sees silence: its envelope has fallen from the loud
  // block, but one block is too short for it to reach zero.
  EXPECT_LT(rig.dsp.bus(0).limiter().envelope(), loud);
  EXPECT_GT(rig.dsp.bus(0).limiter().envelope(), 0.0f);
  EXPECT_NE(rig.dsp.bus(0).tone_filters()[0][0].z1, 0.0f);  // its tone filters ran on the routed signal
}

// The gain has to come before the clip: 0.5 x 3 is 1.5 and ends at 1, whereas clipping first would
// let 1.5 out. A negative gain turns the sign over.
TEST(BusChain, GainThenClipToFullScale) {
  struct Case {
    float input;
    float bus_gain;
    float out;
  };
  const Case cases[] = {{1.5f, 1.0f, 1.0f}, {-1.5f, 1.0f, -1.0f}, {0.5f, 3.0f, 1.0f}, {0.5f, 0.5f, 0.25f},
                        {0.5f, -1.0f, -0.5f}};
  for (const Case& c : cases) {
    BusRig rig;
    rig.graph.buses[0].gain = c.bus_gain;
    rig.run(c.input, 0.0f);
    EXPECT_TRUE(all_equal(rig.buses[0], c.out)) << c.input << " x " << c.bus_gain;
  }
}

TEST(BusChain, AnUnroutedBusStaysSilentThroughEveryStage) {
  BusRig rig;
  Bus& bus = rig.graph.buses[3];
  bus.tone = {5.0f, 5.0f, 5.0f};
  bus.eq.enabled = true;
  bus.eq.bands[1].gain_db = 9.0f;
  bus.limiter.enabled = true;
  rig.run(0.7f, 0.7f);
  // Each bus has four planes, so bus 3 owns planes 12 to 15.
  for (std::size_t p = 12; p < 16; ++p) EXPECT_TRUE(all_equal(rig.buses[p], 0.0f));
}

TEST(BusChain, AnEqualizerWithFlatBandsPassesTheSignal) {
  BusRig rig;
  rig.graph.buses[0].eq.enabled = true;
  const std::vector<float> input = sine(256, 3000.0);
  std::copy(input.begin(), input.end(), rig.strips[0].begin());
  rig.dsp.process(rig.graph, rig.strips, rig.buses);
  // Shows that the last band's filter was designed, so the signal really went through the
  // equalizer.
  EXPECT_TRUE(rig.dsp.bus(0).eq_filters()[0][3].last.has_value());
  for (std::size_t i = 0; i < BLOCK_FRAMES; ++i) EXPECT_NEAR(rig.buses[0][i], input[i], 1e-5f);
}

TEST(BusChain, ToneAndEqualizerEqualTheFilterBankOnEveryPlane) {
  BusChain chain(48000.0f);
  Bus bus;
  bus.tone = {4.0f, -3.0f, 2.0f};
  bus.eq.enabled = true;
  bus.eq.bands = {{{BandKind::LowShelf, 80.0f, -4.0f, 0.7f},
                   {BandKind::Peak, 700.0f, 5.0f, 1.4f},
                   {BandKind::Peak, 3000.0f, -6.0f, 3.0f},
                   {BandKind::HighShelf, 10000.0f, 2.0f, 0.7f}}};
  bus.gain = 0.8f;
  // One filter per band for each plane, declared outside the block loop so that their state
  // carries over from block to block as the chain's does.
  std::array<std::array<Biquad, 3>, 4> tone_ref{};
  std::array<std::array<Biquad, 4>, 4> eq_ref{};
  for (std::size_t block = 0; block < 3; ++block) {
    std::array<std::vector<float>, 4> planes, expected;
    std::array<std::span<float>, 4> list;
    for (std::size_t p = 0; p < 4; ++p) {
      // Every plane and block gets its own frequency, so mixed-up planes or filter states would
      // show. The references do not clip, so the amplitude of 0.2 is there to keep the boosted
      // signal below full scale.
      planes[p] = sine(BLOCK_FRAMES, 200.0 * static_cast<double>(p + 1) + 37.0 * static_cast<double>(block), 0.2);
      expected[p] = planes[p];
      list[p] = planes[p];
      // The order tone, equalizer, gain is part of what is tested, since the samples are compared
      // exactly.
      biquad_bank(tone_ref[p], tone_bands(bus.tone), RATE, expected[p]);
      biquad_bank(eq_ref[p], bus.eq.bands, RATE, expected[p]);
      for (float& x : expected[p]) x = x * bus.gain;
    }
    chain.process(bus, list);
    for (std::size_t p = 0; p < 4; ++p) EXPECT_EQ(planes[p], expected[p]) << "plane " << p << " block " << block;
  }
}

TEST(BusChain, PlanesOfUnequalLengthGiveTheSameSamples) {
  // The engine's equal planes and a list whose planes run longer must agree sample for sample.
  Bus bus;
  bus.tone = {-2.0f, 3.0f, 1.0f};
  bus.eq.enabled = true;
  bus.eq.bands[2].gain_db = 7.0f;
  bus.limiter = {true, -6.0f};
  BusChain equal(44100.0f), unequal(44100.0f);
  std::array<std::vector<float>, 4> a, b;
  std::array<std::span<float>, 4> a_list, b_list;
  for (std::size_t p = 0; p < 4; ++p) {
    a[p] = sine(BLOCK_FRAMES, 300.0 * static_cast<double>(p + 1), 0.6, 44100.0);
    // The planes are longer by 0, 3, 6 and 9 frames, so they all differ in length while their
    // common frames hold the same samples.
    b[p] = sine(BLOCK_FRAMES + 3 * p, 300.0 * static_cast<double>(p + 1), 0.6, 44100.0);
    a_list[p] = a[p];
    b_list[p] = b[p];
  }
  equal.process(bus, a_list);
  unequal.process(bus, b_list);
  for (std::size_t p = 0; p < 4; ++p) {
    // Compares only the length of the equal planes; the extra frames at the ends of the longer
    // ones are not checked.
    EXPECT_TRUE(std::equal(a[p].begin(), a[p].end(), b[p].begin())) << "plane " << p;
  }
}

TEST(BusChain, ClipTurnsWhatIsNotANumberIntoSilence) {
  std::vector<float> plane{std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                           -std::numeric_limits<float>::infinity(), 0.5f, -2.0f};
  clip_plane(plane);
  // Infinities still have a sign and clip to full scale, while a value that is not a number has no
  // direction and becomes 0.
  EXPECT_EQ(plane, (std::vector<float>{0.0f, 1.0f, -1.0f, 0.5f, -1.0f}));
}
