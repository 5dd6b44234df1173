#pragma once
// A bus's limiter: one envelope over the bus's four planes and the two sums the stereo fold
// will play, instant attack and a 50 ms release; frames whose envelope is above the ceiling
// are scaled down in all four planes together.

#include <span>

#include "vindle_core/bus_eq.hpp"

namespace vindle_core::dsp {

class PeakLimiter {
 public:
  PeakLimiter(const Limiter& settings, float rate_hz);
  // front_left, front_right, rear_left, rear_right: processed to the shortest of the four.
  void process(float& env, std::span<float> front_left, std::span<float> front_right, std::span<float> rear_left,
               std::span<float> rear_right) const;

 private:
  float ceiling_;  // linear
  float release_coef_;
};

}  // namespace vindle_core::dsp
