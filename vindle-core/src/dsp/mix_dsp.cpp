/*
 * Runs a block through the strip chains, the routing mix and the bus chains, in that order,
 * keeping each chain's state between calls.
 */
#include "vindle_core/dsp/mix_dsp.hpp"

#include "vindle_core/dsp/routing.hpp"

namespace vindle_core::dsp {

MixDsp::MixDsp(std::uint32_t rate_hz) {
  const auto rate = static_cast<float>(rate_hz);
  for (StripChain& chain : strips_) chain = StripChain(rate);
  for (BusChain& chain : buses_) chain = BusChain(rate);
}

void MixDsp::process(const Graph& graph, PlaneList strips, PlaneList buses) {
  process_strip_chains(strips_, graph.strips, strips);
  // Overwrites the bus planes, so they need no clearing beforehand; a bus without sources becomes
  // silence.
  mix_routes(graph.strips, strips, buses);
  process_bus_chains(buses_, graph.buses, buses);
}

void MixDsp::process(const Graph& graph, StripPlanes& strips, BusPlanes& buses) {
  std::array<std::span<float>, STRIP_PLANES> strip_list;
  std::array<std::span<float>, BUS_PLANES> bus_list;
  // Spans only view the caller's planes, so results land there without copying back.
  for (std::size_t i = 0; i < STRIP_PLANES; ++i) strip_list[i] = strips[i];
  for (std::size_t i = 0; i < BUS_PLANES; ++i) bus_list[i] = buses[i];
  process(graph, strip_list, bus_list);
}

}  // namespace vindle_core::dsp
