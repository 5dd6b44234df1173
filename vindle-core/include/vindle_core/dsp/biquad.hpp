#pragma once
// A second-order filter (low shelf, peaking or high shelf, after the RBJ Audio EQ Cookbook) that
// designs its coefficients only when its band changes, and the bank that runs a cascade of them
// over one plane of samples.

#include <optional>
#include <span>

#include "vindle_core/bus_eq.hpp"

namespace vindle_core::dsp {

// Transposed direct form II. The state z1, z2 carries from one call to the next, so blocks
// filter as one continuous signal; a redesign keeps it.
struct Biquad {
  float b0 = 0.0f, b1 = 0.0f, b2 = 0.0f;  // feed-forward, divided by a0
  float a1 = 0.0f, a2 = 0.0f;             // feedback, divided by a0
  float z1 = 0.0f, z2 = 0.0f;
  std::optional<Band> last;  // the band as passed when last designed (before clamping)

  // A band that is not exactly the last one (a value that is not a number never is).
  bool needs_design(const Band& band) const;
  // Designs for band at rate_hz. Coefficients that come out non-finite make the filter pass
  // its input unchanged, so a bad setting cannot poison the state.
  void design(const Band& band, float rate_hz);
  // Designs for band when it needs it (a new band), else keeps the coefficients.
  void follow(const Band& band, float rate_hz) {
    if (needs_design(band)) design(band, rate_hz);
  }

  float tick(float x) {
    const float y = b0 * x + z1;
    z1 = (b1 * x - a1 * y) + z2;
    z2 = b2 * x - a2 * y;
    return y;
  }
  // After a block: a state that overflowed or took a value that is not a number restarts at
  // 0, so the next block of finite input comes out finite.
  void recover();
};

// Runs filters[i] set by bands[i] as a cascade over samples in place, for the shorter of the
// two lists. Each filter redesigns first when its band changed, even when samples is empty.
void biquad_bank(std::span<Biquad> filters, std::span<const Band> bands, float rate_hz, std::span<float> samples);

}  // namespace vindle_core::dsp
