#include "vindle_core/dsp/peak_limiter.hpp"

#include <algorithm>
#include <cmath>

#include "side_by_side.hpp"
#include "vindle_core/dsp/dsp_math.hpp"

namespace vindle_core::dsp {

namespace {

constexpr float RELEASE_MS = 50.0f;

// Raises level to |x| when that is larger; a value that is not a number is passed over.
void raise_to(float& level, float x) {
  const float magnitude = std::fabs(x);
  if (magnitude > level) level = magnitude;
}

std::size_t frames_of(const LimiterWork& work) {
  return std::min({work.front_left.size(), work.front_right.size(), work.rear_left.size(), work.rear_right.size()});
}

template <std::size_t K>
void limiters_side_by_side(const LimiterWork* work, std::size_t frames) {
  std::array<float, K> e;
  for (std::size_t k = 0; k < K; ++k) e[k] = *work[k].env;
  for (std::size_t i = 0; i < frames; ++i) {
#pragma GCC unroll 4
    for (std::size_t k = 0; k < K; ++k) {
      const LimiterWork& w = work[k];
      float peak = 0.0f;
      raise_to(peak, w.front_left[i]);
      raise_to(peak, w.front_right[i]);
      raise_to(peak, w.rear_left[i]);
      raise_to(peak, w.rear_right[i]);
      raise_to(peak, w.front_left[i] + w.rear_left[i]);    // what the fold plays on the left
      raise_to(peak, w.front_right[i] + w.rear_right[i]);  // and on the right
      const float scale = w.limiter.step(e[k], bounded_level(peak));
      if (scale < 1.0f) {
        w.front_left[i] = w.front_left[i] * scale;
        w.front_right[i] = w.front_right[i] * scale;
        w.rear_left[i] = w.rear_left[i] * scale;
        w.rear_right[i] = w.rear_right[i] * scale;
      }
    }
  }
  for (std::size_t k = 0; k < K; ++k) {
    *work[k].env = e[k];
    restart_if_not_finite(*work[k].env);
  }
}

}  // namespace

PeakLimiter::PeakLimiter(const Limiter& settings, float rate_hz)
    : ceiling_(gain_from_db(settings.ceiling_db)), release_coef_(smoothing_coef(RELEASE_MS, rate_hz)) {}

void PeakLimiter::process(float& env, std::span<float> front_left, std::span<float> front_right,
                          std::span<float> rear_left, std::span<float> rear_right) const {
  const LimiterWork work{*this, &env, front_left, front_right, rear_left, rear_right};
  run_limiters(std::span(&work, 1));
}

void run_limiters(std::span<const LimiterWork> work) {
  in_groups(work, frames_of, [](auto k, const LimiterWork* group, std::size_t frames) {
    limiters_side_by_side<decltype(k)::value>(group, frames);
  });
}

}  // namespace vindle_core::dsp
