#include "vindle_core/dsp/peak_limiter.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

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

// Raises level to |x| where that is larger; a value that is not a number is passed over.
template <class V>
[[gnu::always_inline]] inline void raise_to(V& level, const V& x) {
  V magnitude = x;
  clear_sign(magnitude);
  level = magnitude > level ? magnitude : level;
}

// The level of one frame (or of a vector of frames): the largest magnitude among the four
// planes and the two sums the fold plays, held at LEVEL_CEILING.
template <class V>
[[gnu::always_inline]] inline void frame_peak(V& peak, const V& front_left, const V& front_right, const V& rear_left,
                                              const V& rear_right) {
  peak = V{};
  raise_to(peak, front_left);
  raise_to(peak, front_right);
  raise_to(peak, rear_left);
  raise_to(peak, rear_right);
  raise_to(peak, V{front_left + rear_left});    // what the fold plays on the left
  raise_to(peak, V{front_right + rear_right});  // and on the right
  peak = peak > LEVEL_CEILING ? V{} + LEVEL_CEILING : peak;
}

// Frames first ... first + count - 1 of a bus: each frame's level into levels. The frames are
// independent, so they go eight at a time.
VINDLE_WIDER_WHERE_SUPPORTED
void frame_peaks(const LimiterWork& work, std::size_t first, std::size_t count, float* levels) {
  const float* fl = work.front_left.data() + first;
  const float* fr = work.front_right.data() + first;
  const float* rl = work.rear_left.data() + first;
  const float* rr = work.rear_right.data() + first;
  std::size_t i = 0;
  for (; i + WIDE_LANES <= count; i += WIDE_LANES) {
    WideLanes a, b, c, d;
    std::memcpy(&a, fl + i, sizeof a);
    std::memcpy(&b, fr + i, sizeof b);
    std::memcpy(&c, rl + i, sizeof c);
    std::memcpy(&d, rr + i, sizeof d);
    WideLanes peak;
    frame_peak(peak, a, b, c, d);
    std::memcpy(levels + i, &peak, sizeof peak);
  }
  for (; i < count; ++i) frame_peak(levels[i], fl[i], fr[i], rl[i], rr[i]);
}

// The same frames scaled by their factors in all four planes; a factor of 1 leaves its frame
// untouched.
VINDLE_WIDER_WHERE_SUPPORTED
void scale_frames(const LimiterWork& work, std::size_t first, std::size_t count, const float* scales) {
  for (const std::span<float> plane : {work.front_left, work.front_right, work.rear_left, work.rear_right}) {
    float* x = plane.data() + first;
    std::size_t i = 0;
    for (; i + WIDE_LANES <= count; i += WIDE_LANES) {
      WideLanes v, scale;
      std::memcpy(&v, x + i, sizeof v);
      std::memcpy(&scale, scales + i, sizeof scale);
      v = scale < 1.0f ? v * scale : v;
      std::memcpy(x + i, &v, sizeof v);
    }
    for (; i < count; ++i) x[i] = scales[i] < 1.0f ? x[i] * scales[i] : x[i];
  }
}

std::size_t frames_of(const LimiterWork& work) {
  return std::min({work.front_left.size(), work.front_right.size(), work.rear_left.size(), work.rear_right.size()});
}

// Per chunk: every bus's frame levels (independent, eight frames at a time), then the envelopes
// of the buses side by side in the lanes of vectors, frame by frame (the only serial part),
// turned into each frame's scale, then the scaling. Each lane does exactly its bus's limiter's
// float operations, with selections in place of branches.
template <std::size_t K>
void limiters_side_by_side(const LimiterWork* work, std::size_t frames) {
  alignas(32) std::array<std::array<float, CHUNK_FRAMES>, K> levels;
  std::array<Column, K> columns;
  for (std::size_t k = 0; k < K; ++k) columns[k].values = levels[k];
  auto env = lanes_of<K>(work, [](const LimiterWork& w) { return *w.env; });
  const auto ceiling = lanes_of<K>(work, [](const LimiterWork& w) { return w.ceiling; });
  const auto release = lanes_of<K>(work, [](const LimiterWork& w) { return w.release; });
  const Lanes unity = splat(1.0f);
  for (std::size_t first = 0; first < frames; first += CHUNK_FRAMES) {
    const std::size_t count = std::min(CHUNK_FRAMES, frames - first);
    for (std::size_t k = 0; k < K; ++k) frame_peaks(work[k], first, count, levels[k].data());
    // Each frame's level replaced by its scale.
    step_columns(columns, count, [&](auto h, Lanes peak) {
      Lanes& e = env[h];
      e = peak > e ? peak : (e - peak) * release[h] + peak;
      return e > ceiling[h] ? ceiling[h] / e : unity;
    });
    for (std::size_t k = 0; k < K; ++k) scale_frames(work[k], first, count, levels[k].data());
  }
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
