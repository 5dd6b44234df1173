#pragma once
// A strip's chorus: two delay lines (left, right) read at a delay swept by a sine LFO, the
// right channel a quarter cycle ahead, mixed with the direct signal.

#include <cstddef>
#include <span>
#include <vector>

#include "vindle_core/strip_effects.hpp"

namespace vindle_core::dsp {

struct ChorusLine {
  std::vector<float> left;   // delay line, N samples
  std::vector<float> right;  // delay line, N samples
  std::size_t pos = 0;       // write index shared by both lines, 0 <= pos < N
  double phase = 0.0;        // LFO phase in cycles, 0 <= phase < 1; double, so hours add no drift

  // N = floor(0.05 x rate) + 4 samples: room for the longest delay (18 ms) at any setting.
  static std::size_t line_length(float rate_hz);
  // Silent lines of N samples, index and phase at 0. The only allocation of the chorus.
  void init(float rate_hz);

  // One block in place. Off (y at -1 or below) or with a setting that is not a number, it
  // changes nothing, not even its own state.
  void process(const Modulation& settings, float rate_hz, std::span<float> left_io, std::span<float> right_io);
};

}  // namespace vindle_core::dsp
