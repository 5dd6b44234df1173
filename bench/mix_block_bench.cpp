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
#include "vindle_testing/dsp_fixtures.hpp"

using namespace vindle_core;
using namespace vindle_core::dsp;

namespace {

constexpr std::uint32_t RATE_HZ = 48000;

void run_blocks(benchmark::State& state, const Graph& graph) {
  const DenormalsFlushed flushed;
  MixDsp dsp(RATE_HZ);
  static StripPlanes input;
  static StripPlanes strips;
  static BusPlanes buses;
  vindle_test::fill_strips(input, 0);
  for (int warm = 0; warm < 200; ++warm) {  // settle envelopes and designs
    strips = input;
    dsp.process(graph, strips, buses);
  }
  // Each block starts from the same input (processing works in place). The copy, about half a
  // microsecond, is timed with the block, as the mixer thread fills its planes every block too;
  // pausing the timer would cost more than it hides.
  for (auto _ : state) {
    strips = input;
    dsp.process(graph, strips, buses);
    benchmark::DoNotOptimize(buses);
  }
}

// The machine may be shared: the fastest of the repetitions is the figure least disturbed.
double fastest(const std::vector<double>& times) { return *std::min_element(times.begin(), times.end()); }

void BM_DefaultGraphBlock(benchmark::State& state) { run_blocks(state, Graph{}); }
void BM_AllEffectsBlock(benchmark::State& state) { run_blocks(state, vindle_test::all_effects_graph()); }

}  // namespace

BENCHMARK(BM_DefaultGraphBlock)->Unit(benchmark::kMicrosecond)->ComputeStatistics("min", fastest);
BENCHMARK(BM_AllEffectsBlock)->Unit(benchmark::kMicrosecond)->ComputeStatistics("min", fastest);

BENCHMARK_MAIN();
