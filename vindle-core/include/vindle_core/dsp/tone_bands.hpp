#pragma once
// The fixed band sets of the three-band tone stage (strips and buses) and of the colour pad.

#include <array>
#include <cstddef>

#include "vindle_core/bus_eq.hpp"
#include "vindle_core/strip_effects.hpp"

namespace vindle_core::dsp {

inline constexpr std::size_t TONE_FILTERS = 3;
using ToneBands = std::array<Band, TONE_FILTERS>;

// A tone of exactly 0/0/0 (negative zero included) does not run at all.
bool tone_is_flat(const Tone& tone);
// Bass shelf at 120 Hz, mid peak at 1 kHz, treble shelf at 6 kHz, each gain clamped to +-12 dB.
ToneBands tone_bands(const Tone& tone);

// A colour pad (clamped_pad) at the centre does not run.
bool color_is_centred(const Xy& clamped);
// x tilts the spectrum about the middle (400 Hz and 2500 Hz shelves), y lifts the low mids.
ToneBands color_bands(const Xy& clamped);

}  // namespace vindle_core::dsp
