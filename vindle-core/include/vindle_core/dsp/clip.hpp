#pragma once
// The clipped sum that folds four bus planes to stereo and mixes device channels.

#include <cstddef>

namespace vindle_core {

// a + b clamped to -1..1; a sum that is not a number passes through unchanged.
inline float clip_add(float a, float b) {
  const float sum = a + b;
  if (sum > 1.0f) return 1.0f;
  if (sum < -1.0f) return -1.0f;
  return sum;
}

// The stereo fold of a bus, as a stereo device plays it: left = clip_add(front left, rear left),
// right = clip_add(front right, rear right), interleaved into 2 × frames floats.
inline void fold_to_stereo(const float* front_left, const float* front_right, const float* rear_left,
                           const float* rear_right, std::size_t frames, float* stereo) {
  for (std::size_t j = 0; j < frames; ++j) {
    stereo[2 * j] = clip_add(front_left[j], rear_left[j]);
    stereo[2 * j + 1] = clip_add(front_right[j], rear_right[j]);
  }
}

}  // namespace vindle_core
