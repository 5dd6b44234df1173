#pragma once
// The strip chains, in place on each strip's two channels: noise gate, compressor, three-band
// tone, colour pad, chorus. Every stage runs whatever the strip's mute, solo and routes; fader,
// position and routes come later, in the routing matrix.

#include <array>

#include "vindle_core/dsp/mix_dsp.hpp"

namespace vindle_core::dsp {

// Strip s uses planes 2s (left) and 2s + 1 (right) and runs only when both are there, to the
// shorter of the two; at most eight strips.
void run_strip_chains(MixDsp& dsp, const std::array<Strip, STRIP_COUNT>& strips, PlaneList planes);

}  // namespace vindle_core::dsp
