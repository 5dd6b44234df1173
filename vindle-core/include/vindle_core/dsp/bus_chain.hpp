#pragma once
// One bus's chain on its planes (front left, front right, rear left, rear right): three-band
// tone, the four-band equalizer, fader and mute, limiter, and the final clip to +-1.

#include <array>
#include <cstddef>

#include "vindle_core/dsp/mix_dsp.hpp"

namespace vindle_core::dsp {

// planes: the bus's planes, at most four; the limiter runs only when all four are there.
void run_bus_chain(MixDsp& dsp, std::size_t bus, const Bus& settings, PlaneList planes);

// Every bus's chain on its planes (bus b on planes 4b ... 4b + 3), as run_bus_chain does bus by
// bus, with buses that run the same filters filtered two at a time.
void run_bus_chains(MixDsp& dsp, const std::array<Bus, BUS_COUNT>& buses, PlaneList planes);

// The final clip: -1 ... 1. A sample that is not a number leaves as silence, so a bad value
// upstream never reaches a device.
void clip_plane(std::span<float> plane);

}  // namespace vindle_core::dsp
