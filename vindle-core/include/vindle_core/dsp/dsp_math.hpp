#pragma once
// Small float32 helpers shared by the mixer's stages. Every one computes exactly its written
// formula in single precision; none is allowed to be fused or reordered by the compiler.

#include <cmath>
#include <cstdint>

#include "vindle_core/strip_effects.hpp"

namespace vindle_core::dsp {

// 2π rounded to float.
inline constexpr float TWO_PI = 6.2831855f;

// Clamp to lo ... hi; a value that is not a number passes through unchanged.
inline float clamp_keep_nan(float value, float lo, float hi) {
  if (value < lo) return lo;
  if (value > hi) return hi;
  return value;
}

// A pad clamped to -1 ... 1 on each axis; a value that is not a number passes.
inline Xy clamped_pad(const Xy& pad) { return {clamp_keep_nan(pad.x, -1.0f, 1.0f), clamp_keep_nan(pad.y, -1.0f, 1.0f)}; }

// The larger of two levels; one that is not a number is ignored in favour of the other.
inline float larger_level(float a, float b) {
  if (std::isnan(a)) return b;
  if (std::isnan(b)) return a;
  return a < b ? b : a;
}

// The highest level a detector follows (+36 dBFS): far above anything a real signal reaches in
// the chain, yet low enough that a burst of huge samples is forgotten within a few release times
// instead of the seconds an envelope near 3e38 would need to decay.
inline constexpr float LEVEL_CEILING = 64.0f;

// A detected level held at LEVEL_CEILING; a value that is not a number passes unchanged.
inline float bounded_level(float level) { return level > LEVEL_CEILING ? LEVEL_CEILING : level; }

// A level in decibels as a linear factor: 10^(db/20).
inline float gain_from_db(float db) { return std::pow(10.0f, db / 20.0f); }

// One-pole smoothing coefficient for a time constant in milliseconds; 0 (no smoothing) for
// a time of 0 or below.
inline float smoothing_coef(float time_ms, float rate_hz) {
  if (time_ms <= 0.0f) return 0.0f;
  return std::exp(-1.0f / (time_ms * 0.001f * rate_hz));
}

// std::trunc(x), through an integer conversion where that is exact (0 <= x < 2^31).
inline float whole_part(float x) {
  if (x >= 0.0f && x < 2147483648.0f) return static_cast<float>(static_cast<std::int32_t>(x));
  return std::trunc(x);
}

// Stored state that overflowed or met a value that is not a number starts over from 0.
inline void restart_if_not_finite(float& state) {
  if (!std::isfinite(state)) state = 0.0f;
}

}  // namespace vindle_core::dsp
