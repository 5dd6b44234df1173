#pragma once
// The two level-driven stages at the head of a strip: the noise gate and the compressor. Each
// is made once for the sample rate and keeps its running state (envelopes, gate gain) from
// block to block; a block is processed with the settings of the moment, so a stage that is off
// (not processed) leaves its state frozen.

#include <cstddef>
#include <span>

#include "vindle_core/strip_effects.hpp"

namespace vindle_core::dsp {

// The detector of both stages: the larger of |left| and |right|, a channel that is not a
// number ignored in favour of the other, held at LEVEL_CEILING.
float stereo_peak(float left, float right);

struct GateBlock;
struct CompressorBlock;
void process_gates(std::span<const GateBlock> blocks);
void process_compressors(std::span<const CompressorBlock> blocks);

class NoiseGate {
 public:
  NoiseGate() = default;  // a placeholder until one made for a rate is assigned
  explicit NoiseGate(float rate_hz) : rate_(rate_hz) {}
  // Instant-rise envelope decaying with the release time; the gain glides towards 1 (open,
  // with the attack time) or 0 (closed, with the release time) and scales both channels.
  void process(const Gate& settings, std::span<float> left, std::span<float> right);

  float envelope() const { return env_; }
  float gain() const { return gain_; }

 private:
  friend void process_gates(std::span<const GateBlock> blocks);
  float rate_ = 0.0f;  // Hz
  float env_ = 0.0f;
  float gain_ = 0.0f;
};

class Compressor {
 public:
  Compressor() = default;  // a placeholder until one made for a rate is assigned
  explicit Compressor(float rate_hz) : rate_(rate_hz) {}
  // Hard-knee compression of both channels from one smoothed envelope, make-up on every frame.
  void process(const Comp& settings, std::span<float> left, std::span<float> right);

  float envelope() const { return env_; }

 private:
  friend void process_compressors(std::span<const CompressorBlock> blocks);
  float rate_ = 0.0f;  // Hz
  float env_ = 0.0f;
};

// One strip's gate or compressor with its settings and channels for one block, for running
// several strips' stages at once: each strip's frames go through exactly its own stage's
// operations, and the strips' independent chains of operations are interleaved frame by frame.
struct GateBlock {
  NoiseGate* gate;
  const Gate* settings;
  std::span<float> left, right;
};
struct CompressorBlock {
  Compressor* compressor;
  const Comp* settings;
  std::span<float> left, right;
};

}  // namespace vindle_core::dsp
