// The resamplers: interpolation, delay and frame counts at equal and different rates, the
// drift correction's clamp, and what happens when a ring runs dry or full.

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

TEST(DriftStep, CorrectsByTheRelativeFillWithinHalfAPercent) {
  const double target = 1000.0;
  EXPECT_EQ(drift_step(1.25, 0.0, target, false), 1.25);
  EXPECT_DOUBLE_EQ(drift_step(1.0, target, target, true), 1.0);
  // An empty ring lowers the step by 0.2 %: the lower clamp is never reached.
  EXPECT_DOUBLE_EQ(drift_step(2.0, 0.0, target, true), 2.0 * 0.998);
  EXPECT_DOUBLE_EQ(drift_step(1.0, 2000.0, target, true), 1.002);
  EXPECT_DOUBLE_EQ(drift_step(1.0, 3500.0, target, true), 1.005);
  EXPECT_DOUBLE_EQ(drift_step(1.0, 50000.0, target, true), 1.005);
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
  corrected.fill_avg = corrected.target * 10;  // far above target: the full 0.5 %
  const int device_frames = 20000;
  for (int i = 0; i < device_frames; ++i) resample_in(corrected, 0.0f, 0.0f, producer);
  EXPECT_NEAR(static_cast<double>(consumer.fill()) / 2.0, device_frames / 1.005, 1.0);
}

TEST(InResampler, AFullRingDropsWholeFrames) {
  auto [producer, consumer] = make_ring(7);
  InResampler r = new_in_resampler(48000, 48000, false);
  for (int i = 0; i < 10; ++i) resample_in(r, 1.0f, 2.0f, producer);
  EXPECT_EQ(consumer.fill(), 6u);  // three pairs; the odd float left over is never half a frame
  EXPECT_EQ(consumer.offered(), 20u);  // what did not fit still counts as the input's progress
}
