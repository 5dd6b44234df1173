/*
 * Keeps two copies of the mix graph, one behind a lock and one published for the mixer, along with
 * atomic peak slots. Levels are raised into the slots until a take empties them.
 */
#include "vindle_io/shared_mix.hpp"

#include <bit>

namespace vindle_io {

std::shared_ptr<SharedMix> new_shared_mix(const vindle_core::Graph& graph) {
  return std::make_shared<SharedMix>(graph);
}

vindle_core::Result<void> replace_graph(SharedMix& mix, const vindle_core::Graph& graph) {
  auto live = mix.graph.lock();
  if (!live) return live.failure();
  *live.value() = graph;
  mix.mixer_graph.publish(graph);
  return {};
}

// Compares the floats' bit patterns as integers, which orders them correctly only for levels that
// are not negative.
void raise_peak(SharedMix& mix, std::size_t index, float level) {
  const std::uint32_t raised = std::bit_cast<std::uint32_t>(level);
  std::atomic<std::uint32_t>& slot = mix.peaks[index];
  std::uint32_t current = slot.load(std::memory_order_relaxed);
  // A take may reset the slot between the load and the exchange: retry with what it holds then.
  while (raised > current && !slot.compare_exchange_weak(current, raised, std::memory_order_relaxed)) {
  }
}

std::array<std::uint32_t, PEAK_COUNT> take_peaks(SharedMix& mix) {
  std::array<std::uint32_t, PEAK_COUNT> taken{};
  for (std::size_t i = 0; i < PEAK_COUNT; ++i) taken[i] = mix.peaks[i].exchange(0, std::memory_order_relaxed);
  return taken;
}

}  // namespace vindle_io
