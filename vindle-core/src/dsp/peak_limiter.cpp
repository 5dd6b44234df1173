#include "vindle_core/dsp/peak_limiter.hpp"

#include <algorithm>
#include <cmath>

#include "lanes.hpp"
#include "side_by_side.hpp"
#include "vindle_core/dsp/dsp_math.hpp"

namespace vindle_core::dsp {

namespace {

constexpr float RELEASE_MS = 50.0f;

// A limiter's coefficients for a block, with its envelope and planes: what the frame loop needs.
struct LimiterWork {
  float ceiling;  // linear
  float release;
  float* env;
  std::span<float> front_left, front_right, rear_left, rear_right;
};

// Raises each lane of level to |x| where that is larger; a value that is not a number is passed
// over.
void raise_to(Lanes& level, Lanes x) {
  const Lanes magnitude = magnitudes(x);
  level = magnitude > level ? magnitude : level;
}

std::size_t frames_of(const LimiterWork& work) {
  return std::min({work.front_left.size(), work.front_right.size(), work.rear_left.size(), work.rear_right.size()});
}

// The buses side by side in the lanes of vectors, frame by frame: each lane does exactly the
// limiter's float operations for its bus, with selections in place of branches.
template <std::size_t K>
void limiters_side_by_side(const LimiterWork* work, std::size_t frames) {
  auto env = lanes_of<K>(work, [](const LimiterWork& w) { return *w.env; });
  const auto ceiling = lanes_of<K>(work, [](const LimiterWork& w) { return w.ceiling; });
  const auto release = lanes_of<K>(work, [](const LimiterWork& w) { return w.release; });
  const Lanes unity = splat(1.0f);
  in_vector_rows<K>(work, frames, [&](auto n, auto m, auto h, const LimiterWork* part, std::size_t i) {
    constexpr std::size_t N = decltype(n)::value, M = decltype(m)::value;
    const std::array<Lanes, N> front_left = rows_of<N, M>(part, &LimiterWork::front_left, i);
    const std::array<Lanes, N> front_right = rows_of<N, M>(part, &LimiterWork::front_right, i);
    const std::array<Lanes, N> rear_left = rows_of<N, M>(part, &LimiterWork::rear_left, i);
    const std::array<Lanes, N> rear_right = rows_of<N, M>(part, &LimiterWork::rear_right, i);
    Lanes& e = env[h];
    std::array<Lanes, N> scales;
#pragma GCC unroll 4
    for (std::size_t j = 0; j < N; ++j) {
      Lanes peak{};
      raise_to(peak, front_left[j]);
      raise_to(peak, front_right[j]);
      raise_to(peak, rear_left[j]);
      raise_to(peak, rear_right[j]);
      raise_to(peak, front_left[j] + rear_left[j]);    // what the fold plays on the left
      raise_to(peak, front_right[j] + rear_right[j]);  // and on the right
      peak = bounded_levels(peak);
      e = peak > e ? peak : (e - peak) * release[h] + peak;
      scales[j] = e > ceiling[h] ? ceiling[h] / e : unity;
    }
    // Only frames with a scale below 1 are touched.
    const auto reduce = [&](Lanes x, Lanes scale) { return scale < unity ? x * scale : x; };
    apply_by_rows<N, M>(part, &LimiterWork::front_left, i, scales, reduce);
    apply_by_rows<N, M>(part, &LimiterWork::front_right, i, scales, reduce);
    apply_by_rows<N, M>(part, &LimiterWork::rear_left, i, scales, reduce);
    apply_by_rows<N, M>(part, &LimiterWork::rear_right, i, scales, reduce);
  });
  for (std::size_t k = 0; k < K; ++k) {
    *work[k].env = lane_of(env, k);
    restart_if_not_finite(*work[k].env);
  }
}

}  // namespace

PeakLimiter::PeakLimiter(float rate_hz) : release_coef_(smoothing_coef(RELEASE_MS, rate_hz)) {}

void PeakLimiter::process(const Limiter& settings, std::span<float> front_left, std::span<float> front_right,
                          std::span<float> rear_left, std::span<float> rear_right) {
  const LimiterBlock block{this, &settings, front_left, front_right, rear_left, rear_right};
  process_limiters(std::span(&block, 1));
}

void process_limiters(std::span<const LimiterBlock> blocks) {
  const auto work_of = [](const LimiterBlock& block) {
    PeakLimiter& limiter = *block.limiter;
    return LimiterWork{gain_from_db(block.settings->ceiling_db), limiter.release_coef_, &limiter.env_,
                       block.front_left, block.front_right, block.rear_left, block.rear_right};
  };
  in_groups_of<LimiterWork>(blocks, work_of, frames_of, [](auto k, const LimiterWork* group, std::size_t frames) {
    limiters_side_by_side<decltype(k)::value>(group, frames);
  });
}

}  // namespace vindle_core::dsp
