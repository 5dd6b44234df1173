#pragma once
// The mixer's signal processing: one call per block runs the eight strip chains, the routing
// matrix and the eight bus chains. Everything that survives from block to block lives in one
// MixDsp, built once per engine start for one sample rate.
//
// Real time: process_block allocates nothing, takes no lock and makes no system call. Stored
// state that turns non-finite (a sample or setting that is not a number or infinite) restarts
// at 0 at the end of the block, and the buses leave the block finite within +-1.

#include <array>
#include <cstdint>

#include "vindle_core/dsp/biquad.hpp"
#include "vindle_core/dsp/chorus_line.hpp"
#include "vindle_core/dsp/planes.hpp"
#include "vindle_core/graph.hpp"

namespace vindle_core::dsp {

inline constexpr std::size_t TONE_FILTERS = 3;
inline constexpr std::size_t EQ_FILTERS = 4;

using StripFilters = std::array<std::array<Biquad, TONE_FILTERS>, PLANES_PER_STRIP>;  // [channel][band]
using BusToneFilters = std::array<std::array<Biquad, TONE_FILTERS>, PLANES_PER_BUS>;  // [plane][band]
using BusEqFilters = std::array<std::array<Biquad, EQ_FILTERS>, PLANES_PER_BUS>;      // [plane][band]

struct MixDsp {
  std::array<ChorusLine, STRIP_COUNT> chorus;
  std::array<StripFilters, STRIP_COUNT> strip_tone;   // bass, mid, treble
  std::array<StripFilters, STRIP_COUNT> strip_color;  // 400 Hz shelf, 2500 Hz shelf, 250 Hz peak
  std::array<BusToneFilters, BUS_COUNT> bus_tone;
  std::array<BusEqFilters, BUS_COUNT> bus_eq;
  std::array<float, STRIP_COUNT> gate_env{};
  std::array<float, STRIP_COUNT> gate_gain{};
  std::array<float, STRIP_COUNT> comp_env{};
  std::array<float, BUS_COUNT> limiter_env{};
  float rate = 0.0f;  // Hz
};

// Fresh state for rate_hz: new filters, envelopes and gate gains at 0, silent chorus lines.
// The engine refuses rates below 23 Hz, for which no filter frequency range exists.
MixDsp new_mix_dsp(std::uint32_t rate_hz);

// The engine's block: 16 strip planes processed in place (after the chorus, before fader and
// position), 32 bus planes overwritten with the finished buses.
void process_block(MixDsp& dsp, const Graph& graph, StripPlanes& strips, BusPlanes& buses);

// The same over planes of any count and length: strips are processed while both of their
// planes are present, buses while planes remain (a limiter needs all four), and each pairing
// of planes runs to its shorter length. More than 32 bus planes are left alone.
void process_block(MixDsp& dsp, const Graph& graph, PlaneList strips, PlaneList buses);

}  // namespace vindle_core::dsp
