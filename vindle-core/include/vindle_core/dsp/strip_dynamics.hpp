#pragma once
// The two level-driven stages at the head of a strip: the noise gate and the compressor. Each
// reads its settings once per block; its running state (envelopes, gate gain) lives in the
// mixer state and is passed in, so a stage that is off leaves it frozen.

#include <span>

#include "vindle_core/strip_effects.hpp"

namespace vindle_core::dsp {

// The detector of both stages: the larger of |left| and |right|, a channel that is not a
// number ignored in favour of the other, held at LEVEL_CEILING.
float stereo_peak(float left, float right);

class NoiseGate {
 public:
  NoiseGate(const Gate& settings, float rate_hz);
  // Instant-rise envelope decaying with the release time; the gain glides towards 1 (open,
  // with the attack time) or 0 (closed, with the release time) and scales both channels.
  void process(float& env, float& gain, std::span<float> left, std::span<float> right) const;

 private:
  float attack_coef_;
  float release_coef_;
  float threshold_;  // linear
};

class Compressor {
 public:
  Compressor(const Comp& settings, float rate_hz);
  // Hard-knee compression of both channels from one smoothed envelope, make-up on every frame.
  void process(float& env, std::span<float> left, std::span<float> right) const;

 private:
  float attack_coef_;
  float release_coef_;
  float threshold_db_;
  float makeup_db_;
  float slope_;          // 1 - 1/ratio: the share of the overshoot taken away
  float makeup_gain_;    // the gain of a frame with no reduction
};

}  // namespace vindle_core::dsp
