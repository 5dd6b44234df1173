#pragma once
// The clipped sum that folds four bus planes to stereo and mixes device channels.

namespace vindle_core {

// a + b clamped to -1..1; a sum that is not a number passes through unchanged.
inline float clip_add(float a, float b) {
  const float sum = a + b;
  if (sum > 1.0f) return 1.0f;
  if (sum < -1.0f) return -1.0f;
  return sum;
}

}  // namespace vindle_core
