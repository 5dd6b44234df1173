#pragma once
// A bus's four-band parametric equalizer and its limiter. `Band` is also the parameter set of
// every filter of the filter bank.

#include <array>
#include <cstdint>

namespace vindle_core {

enum class BandKind : std::uint8_t { LowShelf = 0, Peak = 1, HighShelf = 2 };

struct Band {
  BandKind kind = BandKind::Peak;
  float freq = 0.0f;     // Hz, centre or corner
  float gain_db = 0.0f;  // boost (positive) or cut (negative)
  float q = 0.0f;        // quality; the shelf slope for the shelves

  bool operator==(const Band&) const = default;
};

inline constexpr std::array<Band, 4> DEFAULT_EQ_BANDS{{
    {BandKind::LowShelf, 100.0f, 0.0f, 0.707f},
    {BandKind::Peak, 500.0f, 0.0f, 1.0f},
    {BandKind::Peak, 2000.0f, 0.0f, 1.0f},
    {BandKind::HighShelf, 8000.0f, 0.0f, 0.707f},
}};

struct Eq {
  bool enabled = false;
  std::array<Band, 4> bands = DEFAULT_EQ_BANDS;

  bool operator==(const Eq&) const = default;
};

struct Limiter {
  bool enabled = false;
  float ceiling_db = -1.0f;  // dB relative to full scale

  bool operator==(const Limiter&) const = default;
};

}  // namespace vindle_core
