#pragma once
// A bus's limiter: one envelope over the bus's four planes and the two sums the stereo fold
// will play, instant attack and a 50 ms release; frames whose envelope is above the ceiling
// are scaled down in all four planes together.

#include <span>

#include "vindle_core/bus_eq.hpp"

namespace vindle_core::dsp {

class PeakLimiter {
 public:
  PeakLimiter() = default;  // a placeholder until one with settings is assigned
  PeakLimiter(const Limiter& settings, float rate_hz);
  // front_left, front_right, rear_left, rear_right: processed to the shortest of the four.
  void process(float& env, std::span<float> front_left, std::span<float> front_right, std::span<float> rear_left,
               std::span<float> rear_right) const;

  // Per frame the envelope follows the frame's bounded peak, and a frame whose envelope is above
  // the ceiling is scaled by ceiling / envelope; these are its coefficients, for running several
  // limiters side by side.
  float ceiling() const { return ceiling_; }
  float release_coef() const { return release_coef_; }

 private:
  float ceiling_ = 0.0f;  // linear
  float release_coef_ = 0.0f;
};

// One bus's limiter with its running state and planes, for running several buses' limiters at
// once, side by side (each bus's frames get exactly its own limiter's operations).
struct LimiterWork {
  PeakLimiter limiter;
  float* env;
  std::span<float> front_left, front_right, rear_left, rear_right;
};
void run_limiters(std::span<const LimiterWork> work);

}  // namespace vindle_core::dsp
