#include "vindle_core/dsp/peak_limiter.hpp"

#include <algorithm>
#include <cmath>

#include "vindle_core/dsp/dsp_math.hpp"

namespace vindle_core::dsp {

namespace {

constexpr float RELEASE_MS = 50.0f;

// Raises level to |x| when that is larger; a value that is not a number is passed over.
void raise_to(float& level, float x) {
  const float magnitude = std::fabs(x);
  if (magnitude > level) level = magnitude;
}

}  // namespace

PeakLimiter::PeakLimiter(const Limiter& settings, float rate_hz)
    : ceiling_(gain_from_db(settings.ceiling_db)), release_coef_(smoothing_coef(RELEASE_MS, rate_hz)) {}

void PeakLimiter::process(float& env, std::span<float> front_left, std::span<float> front_right,
                          std::span<float> rear_left, std::span<float> rear_right) const {
  const std::size_t frames =
      std::min({front_left.size(), front_right.size(), rear_left.size(), rear_right.size()});
  float e = env;
  for (std::size_t i = 0; i < frames; ++i) {
    float peak = 0.0f;
    raise_to(peak, front_left[i]);
    raise_to(peak, front_right[i]);
    raise_to(peak, rear_left[i]);
    raise_to(peak, rear_right[i]);
    raise_to(peak, front_left[i] + rear_left[i]);    // what the fold plays on the left
    raise_to(peak, front_right[i] + rear_right[i]);  // and on the right
    peak = bounded_level(peak);
    e = peak > e ? peak : (e - peak) * release_coef_ + peak;
    if (e > ceiling_) {
      const float scale = ceiling_ / e;
      front_left[i] = front_left[i] * scale;
      front_right[i] = front_right[i] * scale;
      rear_left[i] = rear_left[i] * scale;
      rear_right[i] = rear_right[i] * scale;
    }
  }
  env = e;
  restart_if_not_finite(env);
}

}  // namespace vindle_core::dsp
