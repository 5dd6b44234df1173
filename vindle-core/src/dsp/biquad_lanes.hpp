#pragma once
// Up to four channels filtered side by side: one vector lane per channel, each lane with its
// own filters' coefficients and state, and the whole cascade run frame by frame. Every lane
// does exactly the float operations of Biquad::tick, filter after filter, as biquad_bank does
// one plane at a time; only independent work is interleaved, so the results are bit for bit
// the bank's.

#include <array>
#include <cstddef>
#include <optional>
#include <span>

#include "lanes.hpp"
#include "vindle_core/dsp/biquad.hpp"

namespace vindle_core::dsp {

class BiquadLanes {
 public:
  static constexpr std::size_t MAX_FILTERS = 7;  // bus tone and equalizer together

  // Appends one filter per lane to the cascade, set by that lane's band (an unused lane has
  // no filter and stays at 0). Each filter is redesigned first when its band changed.
  void add(const std::array<Biquad*, LANES>& filters, const std::array<Band, LANES>& bands, float rate_hz);

  // Filters frames in place (LANES floats per frame, one per lane), then multiplies each
  // frame by gain when given.
  void run(std::span<float> frames, std::optional<Lanes> gain);
  // Hands the state back to the filters, each restarting at 0 if it went non-finite.
  void store();

  struct Stage {
    Lanes b0, b1, b2, a1, a2, z1, z2;
  };

 private:
  std::array<Stage, MAX_FILTERS> stages_{};
  std::array<std::array<Biquad*, LANES>, MAX_FILTERS> owners_{};
  std::size_t count_ = 0;
};

// Runs the cascade over the first frames samples of up to four planes (plane p in lane p), in
// chunks through a scratch block on the stack, then stores the filters' state. A missing
// plane (fewer than four, or an empty span) is an unused lane.
void filter_planes(BiquadLanes& cascade, std::span<const std::span<float>> planes, std::size_t frames,
                   std::optional<Lanes> gain);

}  // namespace vindle_core::dsp
