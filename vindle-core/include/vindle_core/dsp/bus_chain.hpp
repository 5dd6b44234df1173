#pragma once
// A bus's chain on its planes (front left, front right, rear left, rear right): three-band
// tone, the four-band equalizer, fader and mute, limiter, and the final clip to +-1. A BusChain
// holds the running state of its filters and limiter, made once for the sample rate; each
// block runs with the settings of the moment.

#include <array>
#include <cstddef>
#include <span>

#include "vindle_core/dsp/biquad.hpp"
#include "vindle_core/dsp/peak_limiter.hpp"
#include "vindle_core/dsp/planes.hpp"
#include "vindle_core/dsp/tone_bands.hpp"
#include "vindle_core/graph.hpp"

namespace vindle_core::dsp {

inline constexpr std::size_t EQ_FILTERS = 4;

using BusToneFilters = std::array<std::array<Biquad, TONE_FILTERS>, PLANES_PER_BUS>;  // [plane][band]
using BusEqFilters = std::array<std::array<Biquad, EQ_FILTERS>, PLANES_PER_BUS>;      // [plane][band]

class BusChain;

// Chain b on planes 4b ... 4b + 3 with settings[b], as BusChain::process does bus by bus, with
// buses that run the same filters filtered two at a time and the limiters side by side; at
// most eight buses, further planes left alone.
void process_bus_chains(std::span<BusChain> chains, std::span<const Bus> settings, PlaneList planes);

class BusChain {
 public:
  BusChain() = default;  // a placeholder until one made for a rate is assigned
  explicit BusChain(float rate_hz);

  // planes: the bus's planes, at most four; the limiter runs only when all four are there.
  void process(const Bus& settings, PlaneList planes);

  const BusToneFilters& tone_filters() const { return tone_; }
  const BusEqFilters& eq_filters() const { return eq_; }
  const PeakLimiter& limiter() const { return limiter_; }

 private:
  friend void process_bus_chains(std::span<BusChain> chains, std::span<const Bus> settings, PlaneList planes);
  float rate_ = 0.0f;  // Hz
  BusToneFilters tone_{};
  BusEqFilters eq_{};
  PeakLimiter limiter_;
};

// The final clip: -1 ... 1. A sample that is not a number leaves as silence, so a bad value
// upstream never reaches a device.
void clip_plane(std::span<float> plane);

}  // namespace vindle_core::dsp
