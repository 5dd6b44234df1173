#include "vindle_core/dsp/chorus_line.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <numbers>

#include "lanes.hpp"
#include "level_math.hpp"
#include "vindle_core/dsp/dsp_math.hpp"

namespace vindle_core::dsp {

namespace {

constexpr float LINE_SECONDS = 0.05f;
constexpr std::size_t LINE_SPARE = 4;
constexpr float BASE_DELAY_S = 0.012f;
constexpr float SWEEP_SPAN_S = 0.006f;
constexpr float SLOWEST_LFO_HZ = 0.15f;
constexpr float LFO_RANGE = 20.0f;  // fastest / slowest

using Indices = std::int32_t __attribute__((vector_size(16)));

// Where the taps of a chunk read: between sample i0 of the line and the one after it, fr of
// the way. Room for a last partial group of four.
struct ReadPoints {
  alignas(16) std::array<std::int32_t, CHUNK_FRAMES + LANES> i0;
  alignas(16) std::array<float, CHUNK_FRAMES + LANES> fr;
};

// The read point of one frame: the delay base + (sine + 1) x sweep samples behind the write
// index, wrapped into the line of n samples.
void read_point(std::size_t write_index, float sine, float base, float sweep, std::size_t n, std::int32_t& i0,
                float& fr) {
  const float length = static_cast<float>(n);
  const float d = base + (sine + 1.0f) * sweep;
  const float back = static_cast<float>(write_index) - d;
  float r = std::fmod(back, length);
  if (r < 0.0f) r = r + length;
  const std::size_t whole = static_cast<std::size_t>(r);  // r lies in 0 ... N
  i0 = static_cast<std::int32_t>(whole >= n ? whole - n : whole);
  fr = r - whole_part(r);
}

// Read points of count frames whose write indices start at pos, from their LFO sines.
void read_points(const float* sines, std::size_t count, std::size_t pos, std::size_t n, float base, float sweep,
                 ReadPoints& out) {
  const float length = static_cast<float>(n);
  // The longest delay the sines can give; below N, no read position needs the wrap by fmod
  // (fmod is exact and the identity for |pos - d| < N), and four frames go at a time, each
  // lane doing one frame's float operations.
  if (!(base + (1.0f + 1.0f) * sweep < length) || n < LANES) {
    for (std::size_t k = 0; k < count; ++k) {
      read_point(pos, sines[k], base, sweep, n, out.i0[k], out.fr[k]);
      pos = pos + 1 == n ? 0 : pos + 1;
    }
    return;
  }
  const auto n_int = static_cast<std::int32_t>(n);
  Indices at;
  for (std::size_t lane = 0; lane < LANES; ++lane) {
    at[lane] = static_cast<std::int32_t>(pos + lane >= n ? pos + lane - n : pos + lane);
  }
  for (std::size_t k = 0; k < count; k += LANES) {
    const Lanes d = base + (load_lanes(sines + k) + 1.0f) * sweep;
    const Lanes back = __builtin_convertvector(at, Lanes) - d;
    const Lanes r = back < 0.0f ? back + length : back;
    // 0 <= r <= N: the integer part through the conversion, modulo N with one comparison.
    const Indices whole = __builtin_convertvector(r, Indices);
    const Indices i0 = whole >= n_int ? whole - n_int : whole;
    std::memcpy(&out.i0[k], &i0, sizeof i0);
    store_lanes(&out.fr[k], r - __builtin_convertvector(whole, Lanes));
    at = at + static_cast<std::int32_t>(LANES);
    at = at >= n_int ? at - n_int : at;
  }
}

// Linear interpolation between the two samples, mixed with the direct signal x.
float tap(const float* line, std::size_t n, std::int32_t i0, float fr, float x, float wet, float dry) {
  const auto at = static_cast<std::size_t>(i0);
  const std::size_t i1 = at + 1 == n ? 0 : at + 1;
  return (fr * line[i1] + (1.0f - fr) * line[at]) * wet + x * dry;
}

// The LFO of count frames, advancing step cycles a frame from phase: sin(2 pi phase) for the
// left channel and, a quarter cycle ahead, sin(2 pi (phase + 1/4)) = cos(2 pi phase) for the
// right. One rotation per frame instead of two sines, four frames side by side (each group a
// rotation by four steps), in double and restarted from the phase on every call, so its
// rounding stays far below a float's and cannot build up.
struct Rotation {
  double sin, cos;
};

VINDLE_WIDER_WHERE_SUPPORTED
void lfo_sines(double phase, const Rotation& step, const Rotation& four_steps, std::size_t count, float* left,
               float* right) {
  const double angle = 2.0 * std::numbers::pi * phase;
  Doubles s{}, c{};
  s[0] = std::sin(angle);
  c[0] = std::cos(angle);
  for (std::size_t lane = 1; lane < LANES; ++lane) {
    s[lane] = s[lane - 1] * step.cos + c[lane - 1] * step.sin;
    c[lane] = c[lane - 1] * step.cos - s[lane - 1] * step.sin;
  }
  for (std::size_t k = 0; k < count; k += LANES) {
    store_lanes(left + k, __builtin_convertvector(s, Lanes));
    store_lanes(right + k, __builtin_convertvector(c, Lanes));
    const Doubles next_s = s * four_steps.cos + c * four_steps.sin;
    c = c * four_steps.cos - s * four_steps.sin;
    s = next_s;
  }
}

Rotation rotation(double cycles) {
  const double angle = 2.0 * std::numbers::pi * cycles;
  return {std::sin(angle), std::cos(angle)};
}

// A bad sample must not haunt the line for 50 ms.
float storable(float x) { return std::isfinite(x) ? x : 0.0f; }

}  // namespace

std::size_t ChorusLine::line_length(float rate_hz) {
  const float samples = rate_hz * LINE_SECONDS;
  const std::size_t whole = samples > 0.0f ? static_cast<std::size_t>(samples) : 0;
  return whole + LINE_SPARE;
}

ChorusLine::ChorusLine(float rate_hz)
    : rate_(rate_hz), left_(line_length(rate_hz), 0.0f), right_(line_length(rate_hz), 0.0f) {}

void ChorusLine::process(const Modulation& settings, std::span<float> left_io, std::span<float> right_io) {
  const float speed = clamp_keep_nan(settings.x, -1.0f, 1.0f);
  const float depth = (clamp_keep_nan(settings.y, -1.0f, 1.0f) + 1.0f) / 2.0f;
  if (depth <= 0.0f) return;
  // A setting that is not a number would reach the read index.
  if (std::isnan(speed) || std::isnan(depth) || left_.empty() || right_.size() != left_.size()) return;

  const float wet = depth / 2.0f;
  const float dry = 1.0f - wet;
  const float base = BASE_DELAY_S * rate_;
  const float sweep = depth * (SWEEP_SPAN_S * rate_) * 0.5f;
  const float lfo_hz = SLOWEST_LFO_HZ * std::pow(LFO_RANGE, (speed + 1.0f) / 2.0f);
  const float inc = lfo_hz / rate_;
  const std::size_t n = left_.size();
  const Rotation step = rotation(inc);
  const Rotation four_steps = rotation(static_cast<double>(LANES) * inc);

  const std::size_t frames = std::min(left_io.size(), right_io.size());
  alignas(16) std::array<float, CHUNK_FRAMES + LANES> left_sines{};
  alignas(16) std::array<float, CHUNK_FRAMES + LANES> right_sines{};
  ReadPoints left_at;
  ReadPoints right_at;
  for (std::size_t first = 0; first < frames; first += CHUNK_FRAMES) {
    const std::size_t count = std::min(CHUNK_FRAMES, frames - first);
    // The LFO of every frame, the right channel a quarter cycle ahead.
    lfo_sines(phase_, step, four_steps, count, left_sines.data(), right_sines.data());
    phase_ = phase_ + static_cast<double>(count) * inc;
    phase_ = phase_ - std::floor(phase_);
    // Where each frame reads: it depends only on the LFO and the write index.
    read_points(left_sines.data(), count, pos_, n, base, sweep, left_at);
    read_points(right_sines.data(), count, pos_, n, base, sweep, right_at);
    // Then frame by frame in order: write the input, read the delayed signal.
    for (std::size_t k = 0; k < count; ++k) {
      const float x_left = left_io[first + k];
      const float x_right = right_io[first + k];
      left_[pos_] = storable(x_left);
      right_[pos_] = storable(x_right);
      left_io[first + k] = tap(left_.data(), n, left_at.i0[k], left_at.fr[k], x_left, wet, dry);
      right_io[first + k] = tap(right_.data(), n, right_at.i0[k], right_at.fr[k], x_right, wet, dry);
      pos_ = pos_ + 1 == n ? 0 : pos_ + 1;
    }
  }
  if (!std::isfinite(phase_)) phase_ = 0.0;
}

}  // namespace vindle_core::dsp
