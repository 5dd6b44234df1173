#pragma once
// The two level-driven stages at the head of a strip: the noise gate and the compressor. Each
// reads its settings once per block; its running state (envelopes, gate gain) lives in the
// mixer state and is passed in, so a stage that is off leaves it frozen.

#include <cstddef>
#include <span>

#include "vindle_core/strip_effects.hpp"

namespace vindle_core::dsp {

// The detector of both stages: the larger of |left| and |right|, a channel that is not a
// number ignored in favour of the other, held at LEVEL_CEILING.
float stereo_peak(float left, float right);

class NoiseGate {
 public:
  NoiseGate() = default;  // a placeholder until one with settings is assigned
  NoiseGate(const Gate& settings, float rate_hz);
  // Instant-rise envelope decaying with the release time; the gain glides towards 1 (open,
  // with the attack time) or 0 (closed, with the release time) and scales both channels.
  void process(float& env, float& gain, std::span<float> left, std::span<float> right) const;

  // The coefficients of every frame's step, for running several gates side by side.
  float attack_coef() const { return attack_coef_; }
  float release_coef() const { return release_coef_; }
  float threshold() const { return threshold_; }

 private:
  float attack_coef_ = 0.0f;
  float release_coef_ = 0.0f;
  float threshold_ = 0.0f;  // linear
};

class Compressor {
 public:
  Compressor() = default;  // a placeholder until one with settings is assigned
  Compressor(const Comp& settings, float rate_hz);
  // Hard-knee compression of both channels from one smoothed envelope, make-up on every frame.
  void process(float& env, std::span<float> left, std::span<float> right) const;

  // The envelope's smoothing coefficients, for running several compressors side by side.
  float attack_coef() const { return attack_coef_; }
  float release_coef() const { return release_coef_; }
  // Each envelope in levels (count of them) replaced by its frame's gain; the room up to the next
  // multiple of four is overwritten too.
  void gains_from_envelopes(float* levels, std::size_t count) const;

 private:
  float attack_coef_ = 0.0f;
  float release_coef_ = 0.0f;
  float threshold_db_ = 0.0f;
  float makeup_db_ = 0.0f;
  float slope_ = 0.0f;        // 1 - 1/ratio: the share of the overshoot taken away
  float makeup_gain_ = 0.0f;  // the gain of a frame with no reduction
};

// One strip's gate or compressor with its running state and channels, for running several
// strips' stages at once: each strip's frames go through exactly its own stage's operations,
// and the strips' independent chains of operations are interleaved frame by frame.
struct GateWork {
  NoiseGate gate;
  float* env;
  float* gain;
  std::span<float> left, right;
};
struct CompressorWork {
  Compressor comp;
  float* env;
  std::span<float> left, right;
};
void run_gates(std::span<const GateWork> work);
void run_compressors(std::span<const CompressorWork> work);

}  // namespace vindle_core::dsp
