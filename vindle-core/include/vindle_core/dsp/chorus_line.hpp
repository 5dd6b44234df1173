#pragma once
// A strip's chorus: two delay lines (left, right) read at a delay swept by a sine LFO, the
// right channel a quarter cycle ahead, mixed with the direct signal. Made once for the sample
// rate; lines, write index and LFO phase carry from block to block.

#include <cstddef>
#include <span>
#include <vector>

#include "vindle_core/strip_effects.hpp"

namespace vindle_core::dsp {

class ChorusLine {
 public:
  ChorusLine() = default;  // a placeholder without lines, which processes nothing
  // Silent lines of line_length(rate_hz) samples, index and phase at 0. The only allocation of
  // the chorus.
  explicit ChorusLine(float rate_hz);

  // N = floor(0.05 x rate) + 4 samples: room for the longest delay (18 ms) at any setting.
  static std::size_t line_length(float rate_hz);

  // One block in place. Off (y at -1 or below) or with a setting that is not a number, it
  // changes nothing, not even its own state.
  void process(const Modulation& settings, std::span<float> left_io, std::span<float> right_io);

  std::span<const float> left_line() const { return left_; }
  std::span<const float> right_line() const { return right_; }
  std::size_t write_index() const { return pos_; }  // shared by both lines, 0 <= index < N
  double phase() const { return phase_; }           // LFO phase in cycles, 0 <= phase < 1

 private:
  float rate_ = 0.0f;  // Hz
  std::vector<float> left_;
  std::vector<float> right_;
  std::size_t pos_ = 0;
  double phase_ = 0.0;  // double, so hours add no drift
};

}  // namespace vindle_core::dsp
