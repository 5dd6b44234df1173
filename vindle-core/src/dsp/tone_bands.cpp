/*
 * Turns a strip's tone settings and colour pad into three filter bands each, given as kind,
 * frequency, gain in dB and Q. The flat and centred tests let a caller skip a stage whose gains
 * would all be zero.
 */
#include "vindle_core/dsp/tone_bands.hpp"

#include "vindle_core/dsp/dsp_math.hpp"

namespace vindle_core::dsp {

namespace {
constexpr float TONE_LIMIT_DB = 12.0f;
constexpr float SHELF_Q = 0.707f;
constexpr float MID_Q = 0.8f;
constexpr float COLOR_PEAK_Q = 0.7f;
constexpr float COLOR_RANGE_DB = 6.0f;
}  // namespace

bool tone_is_flat(const Tone& tone) { return tone.bass == 0.0f && tone.mid == 0.0f && tone.treble == 0.0f; }

ToneBands tone_bands(const Tone& tone) {
  return {{
      {BandKind::LowShelf, 120.0f, clamp_keep_nan(tone.bass, -TONE_LIMIT_DB, TONE_LIMIT_DB), SHELF_Q},
      {BandKind::Peak, 1000.0f, clamp_keep_nan(tone.mid, -TONE_LIMIT_DB, TONE_LIMIT_DB), MID_Q},
      {BandKind::HighShelf, 6000.0f, clamp_keep_nan(tone.treble, -TONE_LIMIT_DB, TONE_LIMIT_DB), SHELF_Q},
  }};
}

bool color_is_centred(const Xy& clamped) { return clamped.x == 0.0f && clamped.y == 0.0f; }

// The shelves tilt against each other: x = 0.5 gives -3 dB at the 400 Hz shelf and +3 dB at the
// 2500 Hz one. Nothing is clamped here, so the caller clamps the pad first.
ToneBands color_bands(const Xy& clamped) {
  return {{
      {BandKind::LowShelf, 400.0f, -COLOR_RANGE_DB * clamped.x, SHELF_Q},
      {BandKind::HighShelf, 2500.0f, COLOR_RANGE_DB * clamped.x, SHELF_Q},
      {BandKind::Peak, 250.0f, COLOR_RANGE_DB * clamped.y, COLOR_PEAK_Q},
  }};
}

}  // namespace vindle_core::dsp
