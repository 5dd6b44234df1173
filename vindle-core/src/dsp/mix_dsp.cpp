#include "vindle_core/dsp/mix_dsp.hpp"

#include <algorithm>

#include "vindle_core/dsp/bus_chain.hpp"
#include "vindle_core/dsp/routing.hpp"
#include "vindle_core/dsp/strip_chain.hpp"

namespace vindle_core::dsp {

MixDsp new_mix_dsp(std::uint32_t rate_hz) {
  MixDsp dsp;
  dsp.rate = static_cast<float>(rate_hz);
  for (ChorusLine& line : dsp.chorus) line.init(dsp.rate);
  return dsp;
}

void process_block(MixDsp& dsp, const Graph& graph, PlaneList strips, PlaneList buses) {
  run_strip_chains(dsp, graph.strips, strips);
  mix_routes(graph.strips, strips, buses);
  run_bus_chains(dsp, graph.buses, buses);
}

void process_block(MixDsp& dsp, const Graph& graph, StripPlanes& strips, BusPlanes& buses) {
  std::array<std::span<float>, STRIP_PLANES> strip_list;
  std::array<std::span<float>, BUS_PLANES> bus_list;
  for (std::size_t i = 0; i < STRIP_PLANES; ++i) strip_list[i] = strips[i];
  for (std::size_t i = 0; i < BUS_PLANES; ++i) bus_list[i] = buses[i];
  process_block(dsp, graph, strip_list, bus_list);
}

}  // namespace vindle_core::dsp
