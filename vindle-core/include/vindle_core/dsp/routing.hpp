#pragma once
// The routing matrix (strips onto buses through position, fader, mute and solo) and the peak
// level the meters read. The fold's clipped sum, clip_add, is in clip.hpp.

#include <array>
#include <span>

#include "vindle_core/dsp/clip.hpp"
#include "vindle_core/dsp/planes.hpp"
#include "vindle_core/graph.hpp"

namespace vindle_core::dsp {

// Clears every bus plane, then adds each audible strip into the four planes of every bus it
// routes to. Strip planes are only read. Bus planes beyond 32 are left alone.
void mix_routes(const std::array<Strip, STRIP_COUNT>& strips, PlaneList strip_planes, PlaneList bus_planes);

// The four plane factors of a strip's position pad, before the fader: what its left channel
// gives the front-left and rear-left planes, and its right channel the front-right and
// rear-right planes.
struct PositionFactors {
  float front_left, front_right, rear_left, rear_right;
};
PositionFactors position_factors(const Xy& position);

// The largest absolute sample, 0 for an empty plane; samples that are not numbers are passed over.
float peak_of(std::span<const float> plane);

}  // namespace vindle_core::dsp
