#include "vindle_core/dsp/strip_dynamics.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include "vindle_core/dsp/dsp_math.hpp"

namespace vindle_core::dsp {

namespace {
constexpr float LOG_FLOOR = 1e-9f;  // keeps the logarithm of a silent envelope finite
}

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
  std::array<float, CHUNK_FRAMES> gains;
  float e = env;
  for (std::size_t first = 0; first < frames; first += CHUNK_FRAMES) {
    const std::size_t count = std::min(CHUNK_FRAMES, frames - first);
    for (std::size_t k = 0; k < count; ++k) {
      const float peak = stereo_peak(left[first + k], right[first + k]);
      const float coef = e < peak ? attack_coef_ : release_coef_;
      e = (e - peak) * coef + peak;
      gains[k] = e;
    }
    for (std::size_t k = 0; k < count; ++k) {
      const float over = 20.0f * std::log10(std::fabs(gains[k]) + LOG_FLOOR) - threshold_db_;
      gains[k] = over > 0.0f ? gain_from_db(makeup_db_ - slope_ * over) : makeup_gain_;
    }
    for (std::size_t k = 0; k < count; ++k) {
      left[first + k] = left[first + k] * gains[k];
      right[first + k] = right[first + k] * gains[k];
    }
  }
  env = e;
  restart_if_not_finite(env);
}

}  // namespace vindle_core::dsp
