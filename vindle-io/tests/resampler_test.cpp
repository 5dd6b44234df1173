// The resamplers: interpolation, delay and frame counts at equal and different rates, the
// drift correction's limit and pace, and what happens when a ring runs dry or full.

#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "vindle_io/resampler.hpp"

using namespace vindle_io;

TEST(CatmullRom, PassesThroughTheInnerPointsAndKeepsStraightLines) {
  EXPECT_EQ(catmull_rom(0.3f, -0.7f, 0.9f, 0.1f, 0.0f), -0.7f);
  EXPECT_FLOAT_EQ(catmull_rom(0.3f, -0.7f, 0.9f, 0.1f, 1.0f), 0.9f);
  EXPECT_FLOAT_EQ(catmull_rom(0.0f, 1.0f, 2.0f, 3.0f, 0.25f), 1.25f);
  // The curve's own shape between unequal steps: y1 + t/2 (y2 - y0) + ... at t = 0.5.
  EXPECT_FLOAT_EQ(catmull_rom(0.0f, 0.0f, 1.0f, 0.0f, 0.5f), 0.5625f);
}

TEST(FillTargets, ThirtyAndTwentyMillisecondsWithFloors) {
  EXPECT_EQ(playback_target(48000), 1440u);
  EXPECT_EQ(capture_target(48000), 960u);
  EXPECT_EQ(playback_target(32000), 1024u);
  EXPECT_EQ(capture_target(22050), 512u);
  EXPECT_EQ(playback_target(44100), 1323u);
  // 64-bit arithmetic: rate x 30 would wrap in 32 bits.
  EXPECT_EQ(playback_target(4'000'000'000u), 120'000'000u);
}

TEST(DriftCorrection, AsksForTheRelativeFillWithinAPitchNobodyHears) {
  const double target = 1000.0;
  const struct {
    double fill_avg, wanted;
  } cases[] = {{1000.0, 0.0}, {1200.0, 0.0004}, {800.0, -0.0004}, {1400.0, DRIFT_LIMIT},
               {0.0, -DRIFT_LIMIT}, {50000.0, DRIFT_LIMIT}};
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(wanted_correction(c.fill_avg, target), c.wanted) << c.fill_avg;
  EXPECT_LE(DRIFT_LIMIT, 0.001);  // a tenth of a per cent at most
  double correction = 0.0;
  EXPECT_EQ(drift_step(1.25, correction, 0.0, target, false), 1.25);
  EXPECT_EQ(correction, 0.0);
}

// Reads device frames from a bus ring kept well filled; the engine frames each stretch consumed.
class BusReader {
 public:
  explicit BusReader(OutResampler resampler) : resampler_(resampler) { top_up(); }
  double consume(int device_frames) {
    const std::size_t before = written_ - consumer_.fill();
    for (int i = 0; i < device_frames; ++i) {
      resample_out(resampler_, consumer_);
      if (consumer_.fill() < 4096) top_up();
    }
    return static_cast<double>(written_ - consumer_.fill() - before) / 4.0;
  }
  OutResampler& resampler() { return resampler_; }

 private:
  void top_up() {
    const std::vector<float> silence(32768, 0.0f);
    written_ += producer_.write(silence.data(), silence.size());
  }
  RingEnds ends_ = make_ring(65536);
  RingProducer& producer_ = ends_.producer;
  RingConsumer& consumer_ = ends_.consumer;
  OutResampler resampler_;
  std::size_t written_ = 0;
};

TEST(DriftCorrection, MovesThePitchGraduallyAndNoFurtherThanTheLimit) {
  // A ring that is suddenly far over or under its target (a device that delivered late or lost
  // a piece): the step does not jump, it moves a little every frame up to the limit and stays.
  for (const double fill_factor : {10.0, 0.0}) {
    const double sign = fill_factor > 1.0 ? 1.0 : -1.0;
    BusReader corrected(new_out_resampler(48000, 48000, true));
    BusReader steady(new_out_resampler(48000, 48000, false));
    corrected.resampler().fill_avg = corrected.resampler().target * fill_factor;
    // The first 2,000 frames: the step has moved by 2,000 slews, a tenth of a frame in all
    // (a jump to the limit would be 1.6 frames, to the old half a per cent 10).
    EXPECT_NEAR(corrected.consume(2000), steady.consume(2000), 1.0) << fill_factor;
    corrected.consume(60000);
    EXPECT_DOUBLE_EQ(corrected.resampler().correction, sign * DRIFT_LIMIT) << fill_factor;
    EXPECT_NEAR(corrected.consume(20000), 20000 * (1.0 + sign * DRIFT_LIMIT), 1.0) << fill_factor;
  }
}

TEST(FillAverage, MovesFivePercentTowardsTheFill) {
  double average = 1000.0;
  update_fill_avg(average, 0);
  EXPECT_DOUBLE_EQ(average, 950.0);
  update_fill_avg(average, 1950);
  EXPECT_DOUBLE_EQ(average, 1000.0);
}

TEST(OutResampler, EqualRatesPassFramesThroughThreeFramesLate) {
  auto [producer, consumer] = make_ring(1024);
  std::vector<float> frames;
  for (int i = 0; i < 64; ++i) {
    for (int c = 0; c < 4; ++c) frames.push_back(static_cast<float>(i) * 0.01f + static_cast<float>(c));
  }
  producer.write(frames.data(), frames.size());
  OutResampler r = new_out_resampler(48000, 48000, false);
  EXPECT_EQ(r.ratio, 1.0);
  EXPECT_EQ(r.fill_avg, r.target);
  std::vector<std::array<float, 4>> out;
  for (int i = 0; i < 67; ++i) out.push_back(resample_out(r, consumer));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(out[i], (std::array<float, 4>{})) << i;
  for (int i = 0; i < 64; ++i) {
    for (int c = 0; c < 4; ++c) EXPECT_EQ(out[i + 3][c], frames[i * 4 + c]) << i << " " << c;
  }
}

TEST(OutResampler, ConsumesEngineFramesAtTheRatio) {
  auto [producer, consumer] = make_ring(65536);
  const std::vector<float> silence(65536, 0.0f);
  producer.write(silence.data(), silence.size());
  OutResampler r = new_out_resampler(48000, 44100, false);
  const int device_frames = 4410;
  for (int i = 0; i < device_frames; ++i) resample_out(r, consumer);
  // The first call reads nothing (pos starts at 0), every later one moves on by the ratio.
  const double consumed = static_cast<double>(65536 - consumer.fill()) / 4.0;
  EXPECT_NEAR(consumed, (device_frames - 1) * 48000.0 / 44100.0, 1.0);
}

TEST(OutResampler, ADryRingDecaysToSilenceAndResumes) {
  auto [producer, consumer] = make_ring(1024);
  const std::vector<float> ones(16, 1.0f);  // four frames of full scale
  producer.write(ones.data(), ones.size());
  OutResampler r = new_out_resampler(48000, 48000, false);
  std::vector<float> left;
  for (int i = 0; i < 12; ++i) left.push_back(resample_out(r, consumer)[0]);
  EXPECT_EQ(left[3], 1.0f);
  EXPECT_EQ(left[6], 1.0f);
  for (int i = 10; i < 12; ++i) EXPECT_EQ(left[i], 0.0f) << i;  // silent once the history is empty
  producer.write(ones.data(), ones.size());
  for (int i = 0; i < 3; ++i) resample_out(r, consumer);
  EXPECT_EQ(resample_out(r, consumer)[0], 1.0f);
}

TEST(InResampler, EqualRatesPassFramesThroughTwoFramesLate) {
  auto [producer, consumer] = make_ring(1024);
  InResampler r = new_in_resampler(48000, 48000, false);
  for (int i = 0; i < 50; ++i) resample_in(r, static_cast<float>(i), -static_cast<float>(i), producer);
  ASSERT_EQ(consumer.fill(), 100u);
  std::vector<float> out(100);
  consumer.read(out.data(), out.size());
  EXPECT_EQ(out[0], 0.0f);
  EXPECT_EQ(out[2], 0.0f);
  for (int i = 0; i < 48; ++i) {
    EXPECT_EQ(out[(i + 2) * 2], static_cast<float>(i)) << i;
    EXPECT_EQ(out[(i + 2) * 2 + 1], -static_cast<float>(i)) << i;
  }
}

TEST(InResampler, A44100DeviceFeedsA48000EngineAtTheRatio) {
  auto [producer, consumer] = make_ring(65536);
  InResampler r = new_in_resampler(48000, 44100, false);
  const int device_frames = 10000;
  for (int i = 0; i < device_frames; ++i) resample_in(r, 0.0f, 0.0f, producer);
  const double written = static_cast<double>(consumer.fill()) / 2.0;
  EXPECT_NEAR(written, device_frames * 48000.0 / 44100.0, 1.0);
}

TEST(InResampler, DriftCorrectionWritesFewerFramesIntoAFullRing) {
  auto [producer, consumer] = make_ring(65536);
  InResampler corrected = new_in_resampler(48000, 48000, true);
  corrected.fill_avg = corrected.target * 10;  // far above target: the full correction
  const int device_frames = 30000;
  for (int i = 0; i < device_frames; ++i) resample_in(corrected, 0.0f, 0.0f, producer);
  // The correction rises by a slew per frame, to its limit after 40,000 frames: 30,000 frames
  // of it write about 30,000 x (1 - 0.75 x DRIFT_LIMIT / 2) frames.
  const double expected = device_frames * (1.0 - 0.75 * DRIFT_LIMIT / 2);
  EXPECT_NEAR(static_cast<double>(consumer.fill()) / 2.0, expected, 1.0);
}

TEST(InResampler, AFullRingDropsWholeFrames) {
  auto [producer, consumer] = make_ring(7);
  InResampler r = new_in_resampler(48000, 48000, false);
  for (int i = 0; i < 10; ++i) resample_in(r, 1.0f, 2.0f, producer);
  EXPECT_EQ(consumer.fill(), 6u);  // three pairs; the odd float left over is never half a frame
  EXPECT_EQ(consumer.offered(), 20u);  // what did not fit still counts as the input's progress
}
