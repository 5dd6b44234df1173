#pragma once
// A strip's chain, in place on its two channels: noise gate, compressor, three-band tone,
// colour pad, chorus. Every stage runs whatever the strip's mute, solo and routes; fader,
// position and routes come later, in the routing matrix. A StripChain holds the running state
// of all of its stages, made once for the sample rate; each block runs with the settings of the
// moment.

#include <array>
#include <span>

#include "vindle_core/dsp/biquad.hpp"
#include "vindle_core/dsp/chorus_line.hpp"
#include "vindle_core/dsp/planes.hpp"
#include "vindle_core/dsp/strip_dynamics.hpp"
#include "vindle_core/dsp/tone_bands.hpp"
#include "vindle_core/graph.hpp"

namespace vindle_core::dsp {

using StripFilters = std::array<std::array<Biquad, TONE_FILTERS>, PLANES_PER_STRIP>;  // [channel][band]

class StripChain;

// Chain s on planes 2s (left) and 2s + 1 (right) with settings[s], while both of its planes
// are there, to the shorter of the two; at most eight strips. Strips' stages run side by side,
// which changes no result: the strips are independent.
void process_strip_chains(std::span<StripChain> chains, std::span<const Strip> settings, PlaneList planes);

class StripChain {
 public:
  StripChain() = default;  // a placeholder until one made for a rate is assigned
  explicit StripChain(float rate_hz);  // allocates the chorus lines

  // One block of the strip's channels, to the shorter of the two.
  void process(const Strip& settings, std::span<float> left, std::span<float> right);

  const NoiseGate& gate() const { return gate_; }
  const Compressor& compressor() const { return compressor_; }
  const StripFilters& tone_filters() const { return tone_; }    // bass, mid, treble
  const StripFilters& color_filters() const { return color_; }  // 400 Hz shelf, 2500 Hz shelf, 250 Hz peak
  const ChorusLine& chorus() const { return chorus_; }

 private:
  friend void process_strip_chains(std::span<StripChain> chains, std::span<const Strip> settings, PlaneList planes);
  float rate_ = 0.0f;  // Hz
  NoiseGate gate_;
  Compressor compressor_;
  StripFilters tone_{};
  StripFilters color_{};
  ChorusLine chorus_;
};

}  // namespace vindle_core::dsp
