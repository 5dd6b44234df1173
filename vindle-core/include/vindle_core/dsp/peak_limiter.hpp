#pragma once
// A bus's limiter: one envelope over the bus's four planes and the two sums the stereo fold
// will play, instant attack and a 50 ms release; frames whose envelope is above the ceiling
// are scaled down in all four planes together. Made once for the sample rate, it keeps its
// envelope from block to block.

#include <span>

#include "vindle_core/bus_eq.hpp"

namespace vindle_core::dsp {

struct LimiterBlock;
void process_limiters(std::span<const LimiterBlock> blocks);

class PeakLimiter {
 public:
  PeakLimiter() = default;  // a placeholder until one made for a rate is assigned
  explicit PeakLimiter(float rate_hz);
  // front_left, front_right, rear_left, rear_right: processed to the shortest of the four.
  void process(const Limiter& settings, std::span<float> front_left, std::span<float> front_right,
               std::span<float> rear_left, std::span<float> rear_right);

  float envelope() const { return env_; }

 private:
  friend void process_limiters(std::span<const LimiterBlock> blocks);
  float release_coef_ = 0.0f;
  float env_ = 0.0f;
};

// One bus's limiter with its settings and planes for one block, for running several buses'
// limiters at once, side by side (each bus's frames get exactly its own limiter's operations).
struct LimiterBlock {
  PeakLimiter* limiter;
  const Limiter* settings;
  std::span<float> front_left, front_right, rear_left, rear_right;
};

}  // namespace vindle_core::dsp
