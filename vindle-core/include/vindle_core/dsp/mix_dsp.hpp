#pragma once
// The mixer's signal processing: one call per block runs the eight strip chains, the routing
// matrix and the eight bus chains. Everything that survives from block to block lives in the
// chains of one MixDsp, made once per engine start for one sample rate.
//
// Real time: process allocates nothing, takes no lock and makes no system call. Stored state
// that turns non-finite (a sample or setting that is not a number or infinite) restarts at 0
// at the end of the block, and the buses leave the block finite within +-1.

#include <array>
#include <cstddef>
#include <cstdint>

#include "vindle_core/dsp/bus_chain.hpp"
#include "vindle_core/dsp/planes.hpp"
#include "vindle_core/dsp/strip_chain.hpp"
#include "vindle_core/graph.hpp"

namespace vindle_core::dsp {

class MixDsp {
 public:
  // Fresh chains for rate_hz: filters, envelopes and gate gains at 0, silent chorus lines. The
  // engine refuses rates below 23 Hz, for which no filter frequency range exists.
  explicit MixDsp(std::uint32_t rate_hz);

  // The engine's block: 16 strip planes processed in place (after the chorus, before fader and
  // position), 32 bus planes overwritten with the finished buses.
  void process(const Graph& graph, StripPlanes& strips, BusPlanes& buses);

  // The same over planes of any count and length: strips are processed while both of their
  // planes are present, buses while planes remain (a limiter needs all four), and each pairing
  // of planes runs to its shorter length. More than 32 bus planes are left alone.
  void process(const Graph& graph, PlaneList strips, PlaneList buses);

  const StripChain& strip(std::size_t s) const { return strips_[s]; }
  const BusChain& bus(std::size_t b) const { return buses_[b]; }

 private:
  std::array<StripChain, STRIP_COUNT> strips_;
  std::array<BusChain, BUS_COUNT> buses_;
};

}  // namespace vindle_core::dsp
