#pragma once
// The state that the page's commands and the mixer thread both touch while audio runs: the 16
// peak meters (strips In 1..In 8, then buses A1..B3) and the live Graph.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "vindle_core/graph.hpp"
#include "vindle_core/guarded.hpp"

namespace vindle_io {

inline constexpr std::size_t PEAK_COUNT = 16;

struct SharedMix {
  // Bit patterns of non-negative floats: as unsigned integers they order like the levels.
  std::array<std::atomic<std::uint32_t>, PEAK_COUNT> peaks{};
  vindle_core::Guarded<vindle_core::Graph> graph;

  explicit SharedMix(vindle_core::Graph initial) : graph(initial) {}
};

std::shared_ptr<SharedMix> new_shared_mix(const vindle_core::Graph& graph);

// Raises one slot to level when level is larger. Lock-free; only the mixer thread raises.
void raise_peak(SharedMix& mix, std::size_t index, float level);

// Returns the 16 bit patterns and leaves every slot at 0. A concurrent raise lands in this
// take or the next, never lost.
std::array<std::uint32_t, PEAK_COUNT> take_peaks(SharedMix& mix);

}  // namespace vindle_io
