/*
 * Converts audio between the engine's rate and a device's by interpolating over the last four
 * frames of each channel. Playback pulls frames out of the bus ring as its position passes 1.0,
 * while capture pushes interpolated frames into the strip ring. Both advance by drift_step, which
 * bends the rate ratio by how far the smoothed ring fill lies from its target. The resampling
 * calls only read that smoothed fill, so update_fill_avg has to be called separately to keep the
 * correction current.
 */
#include "vindle_io/resampler.hpp"

#include <algorithm>

namespace vindle_io {

namespace {

constexpr std::uint64_t PLAYBACK_TARGET_MS = 30;
constexpr std::uint64_t PLAYBACK_TARGET_MIN = 1024;
constexpr std::uint64_t CAPTURE_TARGET_DIVISOR = 50;  // 20 ms
constexpr std::uint64_t CAPTURE_TARGET_MIN = 512;
constexpr double DRIFT_GAIN = 0.002;
constexpr double FILL_SMOOTHING = 0.05;

template <std::size_t Channels>
void shift_in(std::array<std::array<float, 4>, Channels>& history, const float* frame) {
  for (std::size_t c = 0; c < Channels; ++c) {
    auto& h = history[c];
    h[0] = h[1];
    h[1] = h[2];
    h[2] = h[3];
    h[3] = frame[c];
  }
}

float interpolate(const std::array<float, 4>& h, float t) { return catmull_rom(h[0], h[1], h[2], h[3], t); }

}  // namespace

std::uint64_t playback_target(std::uint32_t engine_rate) {
  // In frames: 48000 Hz gives 1440, while 32000 Hz gives 960 and is raised to 1024.
  return std::max(std::uint64_t{engine_rate} * PLAYBACK_TARGET_MS / 1000, PLAYBACK_TARGET_MIN);
}

std::uint64_t capture_target(std::uint32_t engine_rate) {
  return std::max(std::uint64_t{engine_rate} / CAPTURE_TARGET_DIVISOR, CAPTURE_TARGET_MIN);
}

namespace {

template <class Resampler>
Resampler fresh(double ratio, std::uint64_t target, bool drift) {
  Resampler resampler;
  resampler.ratio = ratio;
  resampler.target = static_cast<double>(target);
  // Starting at the target makes the first wanted correction zero.
  resampler.fill_avg = resampler.target;
  resampler.drift = drift;
  return resampler;
}

}  // namespace

OutResampler new_out_resampler(std::uint32_t engine_rate, std::uint32_t device_rate, bool drift) {
  // The ratio is source frames per produced frame: 44100 to 48000 Hz steps 0.91875 bus frames per
  // device frame.
  return fresh<OutResampler>(static_cast<double>(engine_rate) / static_cast<double>(device_rate),
                             playback_target(engine_rate), drift);
}

InResampler new_in_resampler(std::uint32_t engine_rate, std::uint32_t device_rate, bool drift) {
  return fresh<InResampler>(static_cast<double>(device_rate) / static_cast<double>(engine_rate),
                            capture_target(engine_rate), drift);
}

// Yields y1 at t = 0 and y2 at t = 1; y0 and y3 only shape the slope, so the newest frame serves
// as look-ahead.
float catmull_rom(float y0, float y1, float y2, float y3, float t) {
  const float a = 1.5f * (y1 - y2) + 0.5f * (y3 - y0);
  const float b = 2.0f * y2 + y0 - 2.5f * y1 - 0.5f * y3;
  const float c = 0.5f * (y2 - y0);
  return ((a * t + b) * t + c) * t + y1;
}

double wanted_correction(double fill_avg, double target) {
  return std::clamp((fill_avg - target) / target * DRIFT_GAIN, -DRIFT_LIMIT, DRIFT_LIMIT);
}

double drift_step(double ratio, double& correction, double fill_avg, double target, bool drift) {
  if (!drift) return ratio;
  const double wanted = wanted_correction(fill_avg, target);
  // A fuller ring raises the step, which drains it in both directions; the slew limit spreads the
  // change over many calls so that the pitch does not jump.
  correction += std::clamp(wanted - correction, -DRIFT_SLEW, DRIFT_SLEW);
  return ratio * (1.0 + correction);
}

void update_fill_avg(double& fill_avg, std::size_t fill_frames) {
  fill_avg = fill_avg + (static_cast<double>(fill_frames) - fill_avg) * FILL_SMOOTHING;
}

std::array<float, BUS_CHANNELS> resample_out(OutResampler& r, RingConsumer& bus) {
  while (r.pos >= 1.0) {
    std::array<float, BUS_CHANNELS> frame{};
    // When the ring holds less than a whole frame, silence is shifted in and any partial frame
    // stays there.
    if (bus.fill() >= BUS_CHANNELS) bus.read(frame.data(), BUS_CHANNELS);
    shift_in(r.history, frame.data());
    r.pos -= 1.0;
  }
  const float t = static_cast<float>(r.pos);
  std::array<float, BUS_CHANNELS> out;
  for (std::size_t c = 0; c < BUS_CHANNELS; ++c) out[c] = interpolate(r.history[c], t);
  r.pos += drift_step(r.ratio, r.correction, r.fill_avg, r.target, r.drift);
  return out;
}

void resample_in(InResampler& r, float left, float right, RingProducer& strip) {
  const float frame[STRIP_CHANNELS] = {left, right};
  shift_in(r.history, frame);
  const double step = drift_step(r.ratio, r.correction, r.fill_avg, r.target, r.drift);
  // A step of 0.5 from position 0 writes two frames; a step of 2 writes one, then none for the
  // next captured frame.
  while (r.pos < 1.0) {
    const float t = static_cast<float>(r.pos);
    const float pair[STRIP_CHANNELS] = {interpolate(r.history[0], t), interpolate(r.history[1], t)};
    // Whole frames only; a frame without room still counts as offered.
    if (strip.room() >= STRIP_CHANNELS) {
      strip.write(pair, STRIP_CHANNELS);
    } else {
      strip.drop(STRIP_CHANNELS);
    }
    r.pos += step;
  }
  r.pos -= 1.0;
}

}  // namespace vindle_io
