#include "vindle_core/dsp/strip_dynamics.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include "lanes.hpp"
#include "level_math.hpp"
#include "vindle_core/dsp/dsp_math.hpp"

namespace vindle_core::dsp {

namespace {

constexpr float LOG_FLOOR = 1e-9f;  // keeps the logarithm of a silent envelope finite
constexpr double DB_PER_OCTAVE = 6.020599913279623904274777894;  // 20 log10(2)

struct GainLaw {
  float threshold_db;
  float makeup_db;
  float slope;
  float makeup_gain;
};

// Each envelope in levels replaced by its frame's gain: 10^((makeup - slope x over) / 20) when
// over = 20 log10(|e| + floor) - threshold is above 0, else the plain make-up gain. Four frames
// at a time through base-2 logarithms and powers; the room after count is overwritten too.
VINDLE_WIDER_WHERE_SUPPORTED
void gains_from_envelopes(float* levels, std::size_t count, const GainLaw& law) {
  const Doubles threshold = Doubles{} + law.threshold_db, makeup = Doubles{} + law.makeup_db;
  const Doubles slope = Doubles{} + law.slope, makeup_gain = Doubles{} + law.makeup_gain;
#pragma GCC unroll 2
  for (std::size_t k = 0; k < count; k += LANES) {
    const Lanes e = load_lanes(levels + k);
    Doubles level = __builtin_convertvector((e < 0.0f ? -e : e) + LOG_FLOOR, Doubles);
    log2_in_place(level);
    const Doubles over = level * DB_PER_OCTAVE - threshold;
    Doubles gain = (makeup - slope * over) * (LOG2_OF_10 / 20.0);
    exp2_in_place(gain);
    store_lanes(levels + k, __builtin_convertvector(over > 0.0 ? gain : makeup_gain, Lanes));
  }
}

}  // namespace

float stereo_peak(float left, float right) {
  return bounded_level(larger_level(std::fabs(left), std::fabs(right)));
}

NoiseGate::NoiseGate(const Gate& settings, float rate_hz)
    : attack_coef_(smoothing_coef(settings.attack_ms, rate_hz)),
      release_coef_(smoothing_coef(settings.release_ms, rate_hz)),
      threshold_(gain_from_db(settings.threshold_db)) {}

void NoiseGate::process(float& env, float& gain, std::span<float> left, std::span<float> right) const {
  const std::size_t frames = std::min(left.size(), right.size());
  float e = env;
  float g = gain;
  for (std::size_t i = 0; i < frames; ++i) {
    const float peak = stereo_peak(left[i], right[i]);
    e = e < peak ? peak : (e - peak) * release_coef_ + peak;
    const float target = threshold_ <= e ? 1.0f : 0.0f;
    const float k = g < target ? attack_coef_ : release_coef_;
    g = (g - target) * k + target;
    left[i] = left[i] * g;
    right[i] = right[i] * g;
  }
  env = e;
  gain = g;
  restart_if_not_finite(env);
  restart_if_not_finite(gain);
}

Compressor::Compressor(const Comp& settings, float rate_hz)
    : attack_coef_(smoothing_coef(settings.attack_ms, rate_hz)),
      release_coef_(smoothing_coef(settings.release_ms, rate_hz)),
      threshold_db_(settings.threshold_db),
      makeup_db_(settings.makeup_db),
      slope_(1.0f - 1.0f / (settings.ratio > 1.0f ? settings.ratio : 1.0f)),  // below 1 or NaN: 1
      makeup_gain_(gain_from_db(settings.makeup_db - 0.0f)) {}

void Compressor::process(float& env, std::span<float> left, std::span<float> right) const {
  const std::size_t frames = std::min(left.size(), right.size());
  // Per chunk: the envelope of every frame first (the only serial part), then every frame's
  // gain (independent logarithms and powers, back to back), then the scaling.
  constexpr std::size_t CHUNK_FRAMES = 256;
  alignas(16) std::array<float, CHUNK_FRAMES + LANES> gains;
  const GainLaw law{threshold_db_, makeup_db_, slope_, makeup_gain_};
  float e = env;
  for (std::size_t first = 0; first < frames; first += CHUNK_FRAMES) {
    const std::size_t count = std::min(CHUNK_FRAMES, frames - first);
    for (std::size_t k = 0; k < count; ++k) {
      const float peak = stereo_peak(left[first + k], right[first + k]);
      const float coef = e < peak ? attack_coef_ : release_coef_;
      e = (e - peak) * coef + peak;
      gains[k] = e;
    }
    std::fill_n(&gains[count], LANES, 0.0f);  // the last group's spare lanes
    gains_from_envelopes(gains.data(), count, law);
    for (std::size_t k = 0; k < count; ++k) {
      left[first + k] = left[first + k] * gains[k];
      right[first + k] = right[first + k] * gains[k];
    }
  }
  env = e;
  restart_if_not_finite(env);
}

}  // namespace vindle_core::dsp
