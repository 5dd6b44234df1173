// Time of one 256-frame block through the whole mixer DSP at 48 kHz: the default graph (every
// stage off, nothing routed) and a graph with every strip and bus effect on and every strip
// routed to every bus. The real-time budget of a block is 5333 us; the target for the
// all-effects block is 2% of it, under 107 us.

#include <algorithm>
#include <cmath>
#include <vector>

#include <benchmark/benchmark.h>

#include "vindle_core/dsp/denormals.hpp"
#include "vindle_core/dsp/mix_dsp.hpp"

using namespace vindle_core;
using namespace vindle_core::dsp;

namespace {

constexpr std::uint32_t RATE_HZ = 48000;

Graph all_effects_graph() {
  Graph graph;
  for (std::size_t s = 0; s < STRIP_COUNT; ++s) {
    Strip& strip = graph.strips[s];
    strip.gain = 0.5f;
    strip.routes.fill(true);
    strip.gate = {true, -60.0f, 1.0f, 100.0f};
    strip.comp = {true, -24.0f, 4.0f, 10.0f, 100.0f, 3.0f};
    strip.tone = {3.0f, -2.0f, 4.0f};
    strip.color = {0.3f, -0.4f};
    strip.modulation = {0.2f, 0.5f};
    strip.position = {0.25f * static_cast<float>(s) - 1.0f, 0.1f};
  }
  for (Bus& bus : graph.buses) {
    bus.tone = {2.0f, 1.0f, -3.0f};
    bus.eq.enabled = true;
    bus.eq.bands[0].gain_db = 2.0f;
    bus.eq.bands[1].gain_db = -3.0f;
    bus.eq.bands[2].gain_db = 4.0f;
    bus.eq.bands[3].gain_db = -1.0f;
    bus.limiter = {true, -3.0f};
  }
  return graph;
}

// A different sine on every strip channel, so every stage sees moving levels.
struct Signal {
  std::array<float, STRIP_PLANES> phase{};
  void fill(StripPlanes& planes) {
    for (std::size_t c = 0; c < STRIP_PLANES; ++c) {
      const float inc = (110.0f * static_cast<float>(c + 1)) / static_cast<float>(RATE_HZ);
      for (float& x : planes[c]) {
        x = 0.4f * std::sin(6.2831855f * phase[c]);
        phase[c] = phase[c] + inc;
        phase[c] = phase[c] - std::trunc(phase[c]);
      }
    }
  }
};

void run_blocks(benchmark::State& state, const Graph& graph) {
  const DenormalsFlushed flushed;
  MixDsp dsp = new_mix_dsp(RATE_HZ);
  static StripPlanes input;
  static StripPlanes strips;
  static BusPlanes buses;
  Signal signal;
  signal.fill(input);
  for (int warm = 0; warm < 200; ++warm) {  // settle envelopes and designs
    strips = input;
    process_block(dsp, graph, strips, buses);
  }
  for (auto _ : state) {
    state.PauseTiming();
    strips = input;
    state.ResumeTiming();
    process_block(dsp, graph, strips, buses);
    benchmark::DoNotOptimize(buses);
  }
}

// The machine may be shared: the fastest of the repetitions is the figure least disturbed.
double fastest(const std::vector<double>& times) { return *std::min_element(times.begin(), times.end()); }

void BM_DefaultGraphBlock(benchmark::State& state) { run_blocks(state, Graph{}); }
void BM_AllEffectsBlock(benchmark::State& state) { run_blocks(state, all_effects_graph()); }

}  // namespace

BENCHMARK(BM_DefaultGraphBlock)->Unit(benchmark::kMicrosecond)->ComputeStatistics("min", fastest);
BENCHMARK(BM_AllEffectsBlock)->Unit(benchmark::kMicrosecond)->ComputeStatistics("min", fastest);

BENCHMARK_MAIN();
