#pragma once
// Up to eight channels filtered side by side: one vector lane per channel, each lane with its
// own filters' coefficients and state, and the whole cascade run frame by frame. Every lane
// does exactly the float operations of Biquad::tick, filter after filter, as biquad_bank does
// one plane at a time; only independent work is interleaved, so the results are bit for bit
// the bank's. Up to four lanes go four wide; more go eight wide, as one AVX register where the
// processor has it.

#include <array>
#include <cstddef>
#include <span>

#include "lanes.hpp"
#include "vindle_core/dsp/biquad.hpp"

namespace vindle_core::dsp {

class BiquadLanes {
 public:
  static constexpr std::size_t MAX_FILTERS = 7;  // bus tone and equalizer together

  // Appends one filter per lane to the cascade, as designed: filters[lane], at most WIDE_LANES
  // of them. A lane without a filter (null or past the end) stays at 0.
  void add(std::span<Biquad* const> filters);

  // Filters frames in place, width floats per frame (LANES or WIDE_LANES, one per lane), then
  // multiplies lane l of each frame by gains[l] when gains is given (width of them).
  void run(std::span<float> frames, std::size_t width, const float* gains);
  // Hands the state back to the filters, each restarting at 0 if it went non-finite.
  void store();

  struct Stage {
    std::array<float, WIDE_LANES> b0, b1, b2, a1, a2, z1, z2;
  };

 private:
  std::array<Stage, MAX_FILTERS> stages_{};
  std::array<std::array<Biquad*, WIDE_LANES>, MAX_FILTERS> owners_{};
  std::size_t count_ = 0;
};

// Runs the cascade over the first frames samples of up to eight planes (plane p in lane p), in
// chunks through a scratch block on the stack, then stores the filters' state. A missing plane
// (fewer than eight, or an empty span) is an unused lane. gains: one per plane, or none.
void filter_planes(BiquadLanes& cascade, std::span<const std::span<float>> planes, std::size_t frames,
                   std::span<const float> gains);

}  // namespace vindle_core::dsp
