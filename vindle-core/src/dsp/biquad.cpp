/*
 * Designs second-order filters from a band's kind, frequency, gain and Q, and runs them in cascade
 * over one plane. needs_design compares a band with the last one designed, design replaces the
 * coefficients but leaves the state z1 and z2 alone, and recover clears a state that went
 * non-finite. biquad_bank filters the whole plane in place with one filter before the next one
 * reads it.
 */
#include "vindle_core/dsp/biquad.hpp"

#include <algorithm>
#include <cmath>

#include "vindle_core/dsp/dsp_math.hpp"

namespace vindle_core::dsp {

namespace {

constexpr float LOWEST_FREQ_HZ = 10.0f;
constexpr float HIGHEST_FREQ_OF_RATE = 0.45f;
constexpr float LOWEST_Q = 0.1f;

struct Coefficients {
  float b0, b1, b2, a0, a1, a2;
};

Coefficients cookbook(BandKind kind, float A, float c, float alpha, float k) {
  switch (kind) {
    case BandKind::LowShelf:
      return {A * (((A + 1.0f) - (A - 1.0f) * c) + k),
              2.0f * A * ((A - 1.0f) - (A + 1.0f) * c),
              A * (((A + 1.0f) - (A - 1.0f) * c) - k),
              ((A + 1.0f) + (A - 1.0f) * c) + k,
              -2.0f * ((A - 1.0f) + (A + 1.0f) * c),
              ((A + 1.0f) + (A - 1.0f) * c) - k};
    case BandKind::Peak:
      return {1.0f + alpha * A, -2.0f * c, 1.0f - alpha * A, 1.0f + alpha / A, -2.0f * c, 1.0f - alpha / A};
    case BandKind::HighShelf:
    default:  // any other kind value designs a high shelf
      return {A * (((A + 1.0f) + (A - 1.0f) * c) + k),
              -2.0f * A * ((A - 1.0f) + (A + 1.0f) * c),
              A * (((A + 1.0f) + (A - 1.0f) * c) - k),
              ((A + 1.0f) - (A - 1.0f) * c) + k,
              2.0f * ((A - 1.0f) - (A + 1.0f) * c),
              ((A + 1.0f) - (A - 1.0f) * c) - k};
  }
}

}  // namespace

bool Biquad::needs_design(const Band& band) const {
  // A field that is not a number never equals itself, so such a band asks for a design every time.
  if (!last) return true;
  return band.freq != last->freq || band.gain_db != last->gain_db || band.q != last->q || band.kind != last->kind;
}

void Biquad::design(const Band& band, float rate_hz) {
  // Dividing by 40 gives the square root of the linear gain: 20 dB makes A about 3.16, and a peak
  // reaches A * A = 10 at its centre.
  const float A = std::pow(10.0f, band.gain_db / 40.0f);
  last = band;
  // At 48000 Hz this allows 10 to 21600 Hz, short of half the rate, where the sine and so alpha
  // would reach 0.
  const float f = clamp_keep_nan(band.freq, LOWEST_FREQ_HZ, HIGHEST_FREQ_OF_RATE * rate_hz);
  const float w0 = f * TWO_PI / rate_hz;
  const float s = std::sin(w0);
  const float c = std::cos(w0);
  const float q = band.q > LOWEST_Q ? band.q : LOWEST_Q;  // below 0.1 or not a number: 0.1
  const float alpha = s / (2.0f * q);
  const float k = 2.0f * std::sqrt(A) * alpha;
  const Coefficients d = cookbook(band.kind, A, c, alpha, k);
  b0 = d.b0 / d.a0;
  b1 = d.b1 / d.a0;
  b2 = d.b2 / d.a0;
  a1 = d.a1 / d.a0;
  a2 = d.a2 / d.a0;
  // A frequency or gain that is not a number ends up here, and the filter then passes its input
  // through.
  if (!(std::isfinite(b0) && std::isfinite(b1) && std::isfinite(b2) && std::isfinite(a1) && std::isfinite(a2))) {
    b0 = 1.0f;
    b1 = b2 = a1 = a2 = 0.0f;
  }
}

void Biquad::recover() {
  if (!std::isfinite(z1) || !std::isfinite(z2)) z1 = z2 = 0.0f;
}

void biquad_bank(std::span<Biquad> filters, std::span<const Band> bands, float rate_hz, std::span<float> samples) {
  // Filters or bands beyond the shorter list are ignored.
  const std::size_t count = std::min(filters.size(), bands.size());
  for (std::size_t i = 0; i < count; ++i) {
    Biquad& filter = filters[i];
    filter.follow(bands[i], rate_hz);
    for (float& x : samples) x = filter.tick(x);
    filter.recover();
  }
}

}  // namespace vindle_core::dsp
