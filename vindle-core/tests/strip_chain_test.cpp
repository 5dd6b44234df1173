// The strip chain: gate and compressor gains from their formulas, tone and colour against the
// filter bank, chorus echo positions, frozen and running state, and bad values.

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include <gtest/gtest.h>

#include "vindle_core/dsp/dsp_math.hpp"
#include "vindle_core/dsp/strip_chain.hpp"
#include "vindle_core/dsp/strip_dynamics.hpp"
#include "vindle_core/dsp/tone_bands.hpp"
#include "vindle_testing/dsp_fixtures.hpp"

using namespace vindle_core;
using namespace vindle_core::dsp;
using namespace vindle_test;

namespace {

// Strip 0 of a fresh 48 kHz mixer, fed the same signal on both channels.
struct StripRig {
  MixDsp dsp{48000};
  // The chain works in place: after run() these planes hold the processed output, so every further
  // block has to be fed again first.
  StripPlanes strips{};
  BusPlanes buses{};
  Graph graph;

  // Both vectors need at least BLOCK_FRAMES samples, since copy_n checks no length. Only planes 0
  // and 1, the left and right of strip 0, are written.
  void feed(const std::vector<float>& left, const std::vector<float>& right) {
    std::copy_n(left.begin(), BLOCK_FRAMES, strips[0].begin());
    std::copy_n(right.begin(), BLOCK_FRAMES, strips[1].begin());
  }
  void run() { dsp.process(graph, strips, buses); }
};

std::vector<float> constant(float value, std::size_t frames = BLOCK_FRAMES) { return std::vector<float>(frames, value); }

// The gain a stage applied to frame i, from input and output.
double applied(float in, float out) { return static_cast<double>(out) / in; }

}  // namespace

TEST(NoiseGate, OpensFromSilenceWithTheAttackGlide) {
  // 1 ms attack at 48 kHz: coefficient exp(-1/48); from gain 0 the gain after frame i is 1 - a^(i+1).
  const double a = std::exp(-1.0 / 48.0);
  NoiseGate gate(RATE);
  std::vector<float> left = constant(0.5f), right = constant(0.5f);
  // 0.5 is about -6 dB, far above the -50 dB threshold, so the gate heads for open from frame 0
  // and only the attack shapes the gain: about 0.021 after frame 0, 0.632 after frame 47 and 0.985
  // after frame 200.
  gate.process(Gate{true, -50.0f, 1.0f, 100.0f}, left, right);
  for (std::size_t i : {0u, 1u, 10u, 47u, 200u}) {
    EXPECT_NEAR(applied(0.5f, left[i]), 1.0 - std::pow(a, static_cast<double>(i + 1)), 1e-5) << "frame " << i;
    // Both channels share one gain, so equal inputs stay equal to the last bit.
    EXPECT_EQ(left[i], right[i]);
  }
}

TEST(NoiseGate, InstantTimesFollowEachFrame) {
  // Attack 0: open on the first frame whose envelope reaches the threshold. Release 0: the
  // envelope is each frame's peak, and the gain drops to 0 on the first frame below.
  const float threshold = std::pow(10.0f, -20.0f / 20.0f);
  NoiseGate gate(RATE);
  // One sample sits exactly on the threshold (0.1) and another is the next float below it, which
  // pins the comparison as inclusive. The gate's own conversion from decibels has to give the same
  // float as the line above, or one of these two frames would come out wrong.
  std::vector<float> left{0.01f, 0.05f, threshold, 0.5f, 0.3f, std::nextafter(threshold, 0.0f), 0.2f};
  std::vector<float> right(left.size(), 0.0f);
  gate.process(Gate{true, -20.0f, 0.0f, 0.0f}, left, right);
  // An open gate has a gain of exactly 1 here, so the samples that pass are compared without a
  // tolerance.
  const float expected[] = {0.0f, 0.0f, threshold, 0.5f, 0.3f, 0.0f, 0.2f};
  for (std::size_t i = 0; i < left.size(); ++i) EXPECT_EQ(left[i], expected[i]) << "frame " << i;
  EXPECT_EQ(gate.envelope(), 0.2f);
}

TEST(NoiseGate, DetectsTheLouderChannelIgnoringOneThatIsNotANumber) {
  EXPECT_EQ(stereo_peak(-0.7f, 0.2f), 0.7f);
  EXPECT_EQ(stereo_peak(0.1f, -0.3f), 0.3f);
  // NaN is tried in both argument positions because a plain larger-of-two comparison gives a
  // different answer depending on which side the NaN is on.
  EXPECT_EQ(stereo_peak(NOT_A_NUMBER, -0.3f), 0.3f);
  EXPECT_EQ(stereo_peak(0.4f, NOT_A_NUMBER), 0.4f);
}

TEST(Compressor, GainFromThresholdRatioAndMakeup) {
  struct Case {
    // The expected gain is make-up minus over x (1 - 1/ratio). With 20 dB over, ratio 4 gives -20
    // x 0.75 = -15, and 6 dB of make-up brings it to -9. Put into the same formula, ratio 0.5
    // would boost by 20 dB and ratio 0 would divide by zero, hence the rows without reduction.
    float ratio;
    float makeup_db;
    double expected_db;  // at steady full scale, threshold -20 dB, instant times
  };
  const Case cases[] = {
      {4.0f, 0.0f, -15.0},  // over 20 dB, reduced by 15
      {4.0f, 6.0f, -9.0},
      {2.0f, 0.0f, -10.0},
      {1.0f, 3.0f, 3.0},  // ratio 1 or below, or not a number: no reduction, only make-up
      {0.5f, 3.0f, 3.0},
      {0.0f, -2.0f, -2.0},
      {NOT_A_NUMBER, 0.0f, 0.0},
      {1e30f, 0.0f, -20.0},  // a huge ratio limits at the threshold
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "ratio " << c.ratio << " make-up " << c.makeup_db);
    Compressor comp(RATE);
    // The right channel is the left one inverted: detection goes by magnitude, and the shared gain
    // must keep the two exact opposites.
    std::vector<float> left = constant(1.0f, 8), right = constant(-1.0f, 8);
    comp.process(Comp{true, -20.0f, c.ratio, 0.0f, 0.0f, c.makeup_db}, left, right);
    // The input is 1.0, so the level of the output is the gain itself.
    EXPECT_NEAR(db(left[7]), c.expected_db, 1e-3);
    EXPECT_EQ(left[7], -right[7]);
  }
}

TEST(Compressor, MakeupAppliesBelowTheThresholdToo) {
  Compressor comp(RATE);
  std::vector<float> left = constant(0.01f, 64), right = constant(0.0f, 64);
  // 0.01 is -40 dB, 20 dB under the threshold, so nothing is reduced. Make-up of 6 dB is a factor
  // of about 1.995 and holds from the first frame: the 10 ms attack does not fade it in.
  comp.process(Comp{true, -20.0f, 4.0f, 10.0f, 100.0f, 6.0f}, left, right);
  for (float x : left) EXPECT_NEAR(x, 0.01 * std::pow(10.0, 6.0 / 20.0), 1e-7);
}

TEST(Compressor, InstantTimesTrackEachFramesPeak) {
  // Attack and release 0: the envelope is each frame's peak, so each frame gets its own gain.
  Compressor comp(RATE);
  std::vector<float> left{0.05f, 1.0f, 0.5f, -0.2f, 0.01f};
  std::vector<float> right{0.0f, 0.3f, -0.9f, 0.1f, 0.0f};
  // process overwrites its arguments, so the inputs are copied to work out each frame's gain
  // afterwards.
  const std::vector<float> in_left = left, in_right = right;
  comp.process(Comp{true, -20.0f, 2.0f, 0.0f, 0.0f, 0.0f}, left, right);
  for (std::size_t i = 0; i < left.size(); ++i) {
    const double peak = std::max(std::fabs(in_left[i]), std::fabs(in_right[i]));
    // Adding 20 subtracts the -20 dB threshold. In frame 2 the right channel leads with 0.9 (-0.92
    // dB), which is 19.08 dB over; at ratio 2 the left sample 0.5 is therefore turned down by 9.54
    // dB as well.
    const double over = 20.0 * std::log10(peak) + 20.0;
    const double gain_db = over > 0.0 ? -0.5 * over : 0.0;
    EXPECT_NEAR(db(applied(in_left[i], left[i])), gain_db, 1e-3) << "frame " << i;
  }
  EXPECT_EQ(comp.envelope(), 0.01f);
}

TEST(Compressor, AttackSmoothsTheEnvelope) {
  // 10 ms attack: after one frame of a step to 1 the envelope is 1 - exp(-1/480).
  Compressor comp(RATE);
  std::vector<float> left{1.0f}, right{1.0f};
  comp.process(Comp{true, -60.0f, 4.0f, 10.0f, 100.0f, 0.0f}, left, right);
  // The envelope starts at 0, so a single frame moves it to only about 0.0021.
  EXPECT_NEAR(comp.envelope(), 1.0 - std::exp(-1.0 / 480.0), 1e-6);
}

TEST(StripChain, GateSeesTheInputBeforeTheCompressorMakeup) {
  StripRig rig;
  rig.graph.strips[0].gate = {true, -30.0f, 0.0f, 0.0f};
  // Threshold 0 dB and ratio 1 leave pure make-up, a factor of 100. The input at -40 dB is under
  // the gate's -30 dB threshold, but after this lift it would be over it, so silence at the output
  // proves that the gate comes first.
  rig.graph.strips[0].comp = {true, 0.0f, 1.0f, 0.0f, 0.0f, 40.0f};  // lifts 0.01 to 1.0
  rig.feed(constant(0.01f), constant(0.01f));
  rig.run();
  for (float x : rig.strips[0]) EXPECT_EQ(x, 0.0f);
}

TEST(StripChain, FlatToneDoesNotRunAndKeepsItsFilters) {
  StripRig rig;
  // Only the third band has a gain, so its filter is the one examined below, as channel 0, band 2.
  rig.graph.strips[0].tone = {0.0f, 0.0f, 3.0f};
  rig.feed(sine(256, 5000.0), sine(256, 5000.0));
  rig.run();
  // This is a copy, not a reference, so the next run cannot change it. The assertion after it
  // makes sure there is non-zero state to keep; with zeros, the later comparison would prove
  // nothing.
  const Biquad before = rig.dsp.strip(0).tone_filters()[0][2];
  ASSERT_NE(before.z1, 0.0f);

  // Negative zero counts as flat too. The filters are then neither run nor cleared: the block
  // passes bit for bit and z1 and z2 stay as the first run left them.
  rig.graph.strips[0].tone = {-0.0f, 0.0f, 0.0f};
  const std::vector<float> input = sine(256, 700.0);
  rig.feed(input, input);
  rig.run();
  EXPECT_TRUE(std::equal(input.begin(), input.end(), rig.strips[0].begin()));
  EXPECT_EQ(rig.dsp.strip(0).tone_filters()[0][2].z1, before.z1);
  EXPECT_EQ(rig.dsp.strip(0).tone_filters()[0][2].z2, before.z2);
}

TEST(StripChain, AlmostFlatToneRunsAndPassesTheSignal) {
  StripRig rig;
  rig.graph.strips[0].tone = {0.0f, 0.0f, 0.001f};
  const std::vector<float> input = sine(256, 440.0);
  rig.feed(input, input);
  rig.run();
  // Band 0 was asked for 0 dB and still ran: flatness is decided for the tone as a whole, not band
  // by band.
  EXPECT_TRUE(rig.dsp.strip(0).tone_filters()[1][0].last.has_value());
  for (std::size_t i = 0; i < BLOCK_FRAMES; ++i) EXPECT_NEAR(rig.strips[1][i], input[i], 1e-4f);
}

TEST(StripChain, ToneIsClampedToTwelveDecibels) {
  struct Case {
    Tone asked;
    Tone acts_as;
  };
  const Case cases[] = {{{20.0f, 0.0f, 0.0f}, {12.0f, 0.0f, 0.0f}},
                        {{0.0f, 0.0f, -30.0f}, {0.0f, 0.0f, -12.0f}},
                        {{INFINITE, -INFINITE, 5.0f}, {12.0f, -12.0f, 5.0f}}};
  for (const Case& c : cases) {
    // Two fresh mixers get the same input, one with the excessive setting and one with its limit.
    // Their outputs must match exactly.
    StripRig asked, clamped;
    asked.graph.strips[0].tone = c.asked;
    clamped.graph.strips[0].tone = c.acts_as;
    for (StripRig* rig : {&asked, &clamped}) {
      rig->feed(sine(256, 100.0), sine(256, 9000.0));
      rig->run();
    }
    EXPECT_EQ(asked.strips[0], clamped.strips[0]);
    EXPECT_EQ(asked.strips[1], clamped.strips[1]);
  }
}

TEST(StripChain, ToneAndColourEqualTheFilterBankStageByStage) {
  // Strips 0 and 1 with different settings (filtered side by side), strip 2 with colour only.
  StripRig rig;
  rig.graph.strips[0].tone = {3.0f, -2.0f, 4.0f};
  rig.graph.strips[0].color = {0.3f, -0.4f};
  rig.graph.strips[1].tone = {-6.0f, 1.0f, 0.5f};
  rig.graph.strips[1].color = {1.0f, 0.0f};
  rig.graph.strips[2].color = {1.0f, 0.0f};
  std::array<std::vector<float>, 6> inputs;
  for (std::size_t c = 0; c < inputs.size(); ++c) {
    // Each of the six channels has its own frequency, 150 to 900 Hz, so mixed-up strips or
    // channels would show. The sines run on across three blocks, which also tests the filter state
    // carried from block to block.
    inputs[c] = sine(BLOCK_FRAMES * 3, 150.0 * static_cast<double>(c + 1), 0.3);
  }
  // Indexed by strip, channel and band. These live outside the block loop because the reference
  // filters must carry their state over just as the chain does.
  std::array<std::array<std::array<Biquad, 3>, 2>, 3> tone_ref{}, color_ref{};
  for (std::size_t block = 0; block < 3; ++block) {
    for (std::size_t c = 0; c < inputs.size(); ++c) {
      std::copy_n(inputs[c].begin() + static_cast<std::ptrdiff_t>(block * BLOCK_FRAMES), BLOCK_FRAMES,
                  rig.strips[c].begin());
    }
    rig.run();
    for (std::size_t s = 0; s < 3; ++s) {
      const Strip& strip = rig.graph.strips[s];
      const Xy pad = clamped_pad(strip.color);
      for (std::size_t ch = 0; ch < 2; ++ch) {
        std::vector<float> expected(inputs[2 * s + ch].begin() + static_cast<std::ptrdiff_t>(block * BLOCK_FRAMES),
                                    inputs[2 * s + ch].begin() + static_cast<std::ptrdiff_t>((block + 1) * BLOCK_FRAMES));
        // The order matters for an exact match: tone first, skipped when flat as for strip 2, then
        // colour on its result.
        if (!tone_is_flat(strip.tone)) biquad_bank(tone_ref[s][ch], tone_bands(strip.tone), RATE, expected);
        biquad_bank(color_ref[s][ch], color_bands(pad), RATE, expected);
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), rig.strips[2 * s + ch].begin()))
            << "strip " << s << " channel " << ch << " block " << block;
      }
    }
  }
}

TEST(StripChain, ColourPadBands) {
  // Pushing x to 1 tilts the sound, 6 dB down in the low shelf and 6 dB up in the high shelf,
  // while y = 0 leaves the middle peak at 0 dB.
  const ToneBands bands = color_bands(clamped_pad(Xy{1.0f, 0.0f}));
  EXPECT_EQ(bands[0], (Band{BandKind::LowShelf, 400.0f, -6.0f, 0.707f}));
  EXPECT_EQ(bands[1], (Band{BandKind::HighShelf, 2500.0f, 6.0f, 0.707f}));
  EXPECT_EQ(bands[2], (Band{BandKind::Peak, 250.0f, 0.0f, 0.7f}));
  // The pad is clamped before the bands are made, so y = 2 still yields only 6 dB.
  EXPECT_EQ(color_bands(clamped_pad(Xy{-3.0f, 2.0f}))[2].gain_db, 6.0f);
  EXPECT_TRUE(color_is_centred(clamped_pad(Xy{0.0f, -0.0f})));
}

TEST(Chorus, OffLeavesSignalAndStateAlone) {
  // Depth is (y + 1) / 2, so -1 gives none and anything lower would be negative; both count as
  // off.
  for (float y : {-1.0f, -1.5f, -INFINITE}) {
    ChorusLine line(RATE);
    const std::vector<float> input = sine(256, 440.0);
    std::vector<float> left = input, right = input;
    line.process(Modulation{0.5f, y}, left, right);
    EXPECT_EQ(left, input);
    EXPECT_EQ(line.write_index(), 0u);
    EXPECT_EQ(line.phase(), 0.0f);
    EXPECT_TRUE(std::all_of(line.left_line().begin(), line.left_line().end(), [](float x) { return x == 0.0f; }));
  }
}

TEST(Chorus, BarelyOnMixesAlmostAllDry) {
  // y = -0.99: depth 0.005, wet 0.0025. A fresh line is silent, so the first frames are dry only.
  ChorusLine line(RATE);
  std::vector<float> left = constant(1.0f), right = constant(-1.0f);
  line.process(Modulation{0.0f, -0.99f}, left, right);
  const float depth = (-0.99f + 1.0f) / 2.0f;
  EXPECT_NEAR(depth / 2.0f, 0.0025f, 1e-6f);
  // The dry share is 1 minus the wet share, here 0.9975.
  EXPECT_EQ(left[0], 1.0f - depth / 2.0f);
  EXPECT_EQ(right[100], -(1.0f - depth / 2.0f));
  EXPECT_EQ(line.write_index(), 256u);
}

TEST(Chorus, EchoesSweepBetweenTwelveAndEighteenMilliseconds) {
  // x = 1, y = 1 at 48 kHz: delay 576 + (sin + 1) x 144 samples at 3 Hz, half wet; the right
  // channel a quarter cycle ahead. An impulse at frame 0 comes back where frame - delay = 0.
  ChorusLine line(RATE);
  // Long enough for the longest delay, 576 + 2 x 144 = 864 samples or 18 ms.
  const std::size_t frames = 1200;
  std::vector<float> left(frames, 0.0f), right(frames, 0.0f);
  left[0] = right[0] = 1.0f;
  line.process(Modulation{1.0f, 1.0f}, left, right);
  EXPECT_EQ(left[0], 0.5f);  // dry half

  // Finds the first frame that has caught up with its own moving delay. The loop must end, because
  // the delay never exceeds 864. It gives frame 763 for the left channel and 856 for the right.
  const auto expected_echo = [](double offset_cycles) {
    for (std::size_t i = 1;; ++i) {
      const double delay = 576.0 + (std::sin(2.0 * std::numbers::pi * (3.0 * i / 48000.0 + offset_cycles)) + 1.0) * 144.0;
      if (static_cast<double>(i) - delay >= 0.0) return i;
    }
  };
  const auto loudest = [](const std::vector<float>& out) {
    // The search starts at frame 1 because frame 0 holds the dry half of the impulse.
    return static_cast<std::size_t>(std::max_element(out.begin() + 1, out.end(),
                                                     [](float a, float b) { return std::fabs(a) < std::fabs(b); }) -
                                    out.begin());
  };
  const std::size_t left_echo = expected_echo(0.0);
  const std::size_t right_echo = expected_echo(0.25);
  EXPECT_GT(right_echo, left_echo + 50);
  EXPECT_NEAR(static_cast<double>(loudest(left)), static_cast<double>(left_echo), 1.0);
  EXPECT_NEAR(static_cast<double>(loudest(right)), static_cast<double>(right_echo), 1.0);
  // The wet half caps the echo at 0.5. The delay is seldom a whole number of samples, so the peak
  // may be lower than that.
  EXPECT_GT(left[loudest(left)], 0.2f);
  EXPECT_LE(left[loudest(left)], 0.5f);
  for (std::size_t i = 1; i < 576; ++i) ASSERT_EQ(left[i], 0.0f) << i;
}

TEST(Chorus, ResumesWhereItStoppedAfterBeingOff) {
  const Modulation on{0.3f, 0.2f};
  const Modulation off{0.3f, -1.0f};
  ChorusLine paused(RATE), straight(RATE);
  std::vector<float> a = sine(256, 300.0), b = a;
  // One vector serves as both channels, so it is processed in place twice over. Both lines are
  // treated alike, which keeps their results comparable.
  paused.process(on, a, a);
  straight.process(on, b, b);
  std::vector<float> ignored = sine(256, 2000.0);
  paused.process(off, ignored, ignored);
  std::vector<float> c = sine(256, 500.0), d = c;
  paused.process(on, c, c);
  straight.process(on, d, d);
  EXPECT_EQ(c, d);
}

TEST(Chorus, ASettingThatIsNotANumberTurnsItOff) {
  // Each field is NaN in turn while the other holds a value that would run the chorus.
  for (const Modulation bad : {Modulation{NOT_A_NUMBER, 0.5f}, Modulation{0.5f, NOT_A_NUMBER}}) {
    ChorusLine line(RATE);
    const std::vector<float> input = sine(256, 440.0);
    std::vector<float> left = input, right = input;
    line.process(bad, left, right);
    EXPECT_EQ(left, input);
    EXPECT_EQ(line.write_index(), 0u);
  }
}

TEST(Chorus, ABadSampleIsNotKeptInTheLine) {
  ChorusLine line(RATE);
  std::vector<float> left = sine(256, 440.0), right = sine(256, 440.0);
  left[10] = NOT_A_NUMBER;
  right[20] = INFINITE;
  line.process(Modulation{1.0f, 1.0f}, left, right);
  const auto finite = [](float x) { return std::isfinite(x); };
  EXPECT_TRUE(std::all_of(line.left_line().begin(), line.left_line().end(), finite));
  EXPECT_TRUE(std::all_of(line.right_line().begin(), line.right_line().end(), finite));
  // Twelve blocks are 3072 frames, well past the longest delay of 864, so everything stored during
  // the bad block has come back out by the end.
  for (int block = 0; block < 12; ++block) {
    std::vector<float> l = sine(256, 440.0), r = sine(256, 440.0);
    line.process(Modulation{1.0f, 1.0f}, l, r);
    ASSERT_TRUE(std::all_of(l.begin(), l.end(), [](float x) { return std::isfinite(x); })) << block;
    ASSERT_TRUE(std::all_of(r.begin(), r.end(), [](float x) { return std::isfinite(x); })) << block;
  }
}

TEST(StripChain, AMutedStripKeepsItsStagesRunning) {
  StripRig rig;
  Strip& strip = rig.graph.strips[0];
  // Muting takes the strip out of the mix only. Envelopes, gate gain and the chorus line keep
  // following the input, so the strip does not start from stale state when it is unmuted.
  strip.mute = true;
  strip.gate.enabled = true;
  strip.comp.enabled = true;
  strip.modulation = {0.0f, 0.0f};
  rig.feed(constant(0.5f), constant(0.5f));
  rig.run();
  const StripChain& chain = rig.dsp.strip(0);
  EXPECT_GT(chain.gate().envelope(), 0.0f);
  EXPECT_GT(chain.gate().gain(), 0.0f);
  EXPECT_GT(chain.compressor().envelope(), 0.0f);
  EXPECT_EQ(chain.chorus().write_index(), BLOCK_FRAMES);
}

TEST(StripChain, WithFifteenPlanesTheLoneLastPlaneIsLeftAlone) {
  MixDsp dsp{48000};
  Graph graph;
  // Every strip gets a tone, so a plane that stays unchanged was skipped and not merely flat.
  for (Strip& strip : graph.strips) strip.tone = {6.0f, 0.0f, 0.0f};
  StripPlanes strips{};
  BusPlanes buses{};
  const std::vector<float> input = sine(256, 100.0);
  for (Plane& plane : strips) std::copy(input.begin(), input.end(), plane.begin());
  auto strip_list = spans_of(strips);
  auto bus_list = spans_of(buses);
  // Fifteen planes make seven full pairs, strips 0 to 6, and leave plane 14, the left of strip 7,
  // without a partner.
  dsp.process(graph, std::span(strip_list).first(15), bus_list);
  for (std::size_t p = 0; p < 14; ++p) EXPECT_FALSE(std::equal(input.begin(), input.end(), strips[p].begin())) << p;
  EXPECT_TRUE(std::equal(input.begin(), input.end(), strips[14].begin()));
  // An empty last shows that strip 7's filters never ran.
  EXPECT_FALSE(dsp.strip(7).tone_filters()[0][0].last.has_value());
}
