#pragma once
// Stages of several strips or buses run in one frame loop: each one's frames go through
// exactly its own operations, while their independent chains of dependent operations (an
// envelope, a gain) overlap in the processor instead of waiting on each other.

#include <algorithm>
#include <array>
#include <cstddef>
#include <span>
#include <type_traits>

namespace vindle_core::dsp {

// Hands the work to run(K, group, frames) in consecutive groups of up to four items of one
// length (frames_of(item)), K a compile-time count, so run can unroll its inner loop over them.
template <class Work, class FramesOf, class Run>
void in_groups(std::span<const Work> work, FramesOf frames_of, Run run) {
  constexpr std::size_t GROUP = 4;
  if (work.empty()) return;
  std::array<Work, GROUP> group;
  std::fill(group.begin(), group.end(), work[0]);
  std::size_t members = 0;
  std::size_t frames = 0;
  const auto flush = [&] {
    switch (members) {
      case 1: run(std::integral_constant<std::size_t, 1>{}, group.data(), frames); break;
      case 2: run(std::integral_constant<std::size_t, 2>{}, group.data(), frames); break;
      case 3: run(std::integral_constant<std::size_t, 3>{}, group.data(), frames); break;
      case 4: run(std::integral_constant<std::size_t, 4>{}, group.data(), frames); break;
      default: break;
    }
    members = 0;
  };
  for (const Work& item : work) {
    const std::size_t length = frames_of(item);
    if (members > 0 && length != frames) flush();
    frames = length;
    group[members++] = item;
    if (members == GROUP) flush();
  }
  flush();
}

}  // namespace vindle_core::dsp
