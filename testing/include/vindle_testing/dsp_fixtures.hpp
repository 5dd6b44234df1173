#pragma once
// Signals, levels and plane lists for the DSP tests.

#include <cmath>
#include <cstddef>
#include <limits>
#include <numbers>
#include <span>
#include <vector>

#include "vindle_core/dsp/mix_dsp.hpp"

namespace vindle_test {

inline constexpr float RATE = 48000.0f;
inline constexpr float NOT_A_NUMBER = std::numeric_limits<float>::quiet_NaN();
inline constexpr float INFINITE = std::numeric_limits<float>::infinity();  // what a JSON 1e39 reads as

// amplitude x sin(2 pi hz t), computed in double so the signal itself adds no float error.
inline std::vector<float> sine(std::size_t frames, double hz, double amplitude = 0.5, double rate = RATE) {
  std::vector<float> out(frames);
  for (std::size_t i = 0; i < frames; ++i) {
    out[i] = static_cast<float>(amplitude * std::sin(2.0 * std::numbers::pi * hz * static_cast<double>(i) / rate));
  }
  return out;
}

inline double rms(std::span<const float> samples) {
  double sum = 0.0;
  for (float x : samples) sum += static_cast<double>(x) * x;
  return samples.empty() ? 0.0 : std::sqrt(sum / static_cast<double>(samples.size()));
}

inline double db(double ratio) { return 20.0 * std::log10(ratio); }

// Plane spans over the engine's fixed arrays, for the span form of MixDsp::process.
template <std::size_t N>
std::array<std::span<float>, N> spans_of(std::array<vindle_core::dsp::Plane, N>& planes) {
  std::array<std::span<float>, N> out;
  for (std::size_t i = 0; i < N; ++i) out[i] = planes[i];
  return out;
}

// The stereo fold of bus b's frame i, as a device plays it.
inline float fold_left(const vindle_core::dsp::BusPlanes& buses, std::size_t b, std::size_t i) {
  return buses[4 * b][i] + buses[4 * b + 2][i];
}
inline float fold_right(const vindle_core::dsp::BusPlanes& buses, std::size_t b, std::size_t i) {
  return buses[4 * b + 1][i] + buses[4 * b + 3][i];
}

}  // namespace vindle_test

namespace vindle_test {

// Every strip and bus stage on, every strip routed to every bus.
inline vindle_core::Graph all_effects_graph() {
  vindle_core::Graph graph;
  for (std::size_t s = 0; s < graph.strips.size(); ++s) {
    vindle_core::Strip& strip = graph.strips[s];
    strip.gain = 0.5f;
    strip.routes.fill(true);
    strip.gate = {true, -60.0f, 1.0f, 100.0f};
    strip.comp = {true, -24.0f, 4.0f, 10.0f, 100.0f, 3.0f};
    strip.tone = {3.0f, -2.0f, 4.0f};
    strip.color = {0.3f, -0.4f};
    strip.modulation = {0.2f, 0.5f};
    strip.position = {0.25f * static_cast<float>(s) - 1.0f, 0.1f};
  }
  for (vindle_core::Bus& bus : graph.buses) {
    bus.tone = {2.0f, 1.0f, -3.0f};
    bus.eq.enabled = true;
    bus.eq.bands[0].gain_db = 2.0f;
    bus.eq.bands[1].gain_db = -3.0f;
    bus.eq.bands[2].gain_db = 4.0f;
    bus.eq.bands[3].gain_db = -1.0f;
    bus.limiter = {true, -3.0f};
  }
  return graph;
}

// A different sine on every strip channel, continuing from block to block.
inline void fill_strips(vindle_core::dsp::StripPlanes& strips, std::size_t block, double amplitude = 0.4) {
  for (std::size_t c = 0; c < strips.size(); ++c) {
    for (std::size_t i = 0; i < strips[c].size(); ++i) {
      const double t = static_cast<double>(block * strips[c].size() + i) / RATE;
      strips[c][i] = static_cast<float>(amplitude * std::sin(2.0 * std::numbers::pi * 110.0 * static_cast<double>(c + 1) * t));
    }
  }
}

}  // namespace vindle_test
