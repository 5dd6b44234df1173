#pragma once
// The state that the page's commands and the mixer thread both touch while audio runs: the 16
// peak meters (strips In 1..In 8, then buses A1..B3), the live Graph, and which slots have lost
// their device.
//
// The commands keep the graph behind its mutex (so that a failed holder poisons it); every
// replacement is also handed to the mixer through a triple buffer, so the mixer reads the latest
// graph without ever taking the lock: a command holding it can never delay a block.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "vindle_core/graph.hpp"
#include "vindle_core/guarded.hpp"
#include "vindle_core/result.hpp"
#include "vindle_io/triple_buffer.hpp"

namespace vindle_io {

inline constexpr std::size_t PEAK_COUNT = 16;

struct SharedMix {
  // Bit patterns of non-negative floats: as unsigned integers they order like the levels.
  std::array<std::atomic<std::uint32_t>, PEAK_COUNT> peaks{};
  // Read it under the lock; replace it only with replace_graph, which hands it to the mixer.
  vindle_core::Guarded<vindle_core::Graph> graph;
  // The mixer's side: read by the running engine's mixer thread only (one at a time).
  TripleBuffer<vindle_core::Graph> mixer_graph;
  // The slots (in the order of the peaks) whose device the running engine has lost, set and
  // cleared by that engine: they read nothing on the meters, and the mixer waits for none of them.
  std::array<std::atomic<bool>, PEAK_COUNT> device_lost{};

  explicit SharedMix(vindle_core::Graph initial) : graph(initial), mixer_graph(initial) {}
};

// Replaces the live graph: under the graph's lock, so replacements never interleave; the mixer
// renders it from its next block on. Failure: the poisoned-lock sentence, nothing changed.
vindle_core::Result<void> replace_graph(SharedMix& mix, const vindle_core::Graph& graph);

std::shared_ptr<SharedMix> new_shared_mix(const vindle_core::Graph& graph);

// Raises one slot to level when level is larger. Lock-free; only the mixer thread raises.
void raise_peak(SharedMix& mix, std::size_t index, float level);

// Returns the 16 bit patterns and leaves every slot at 0. A concurrent raise lands in this
// take or the next, never lost.
std::array<std::uint32_t, PEAK_COUNT> take_peaks(SharedMix& mix);

}  // namespace vindle_io
