#include "biquad_lanes.hpp"

#include <algorithm>

namespace vindle_core::dsp {

namespace {

using Stage = BiquadLanes::Stage;

// N filters in cascade; a local copy lets the compiler keep the state in registers.
template <std::size_t N, bool WITH_GAIN>
void run_cascade(Stage* stages, std::span<float> frames, Lanes gain) {
  std::array<Stage, N> s;
#pragma GCC unroll 8
  for (std::size_t j = 0; j < N; ++j) s[j] = stages[j];
  for (std::size_t i = 0; i + LANES <= frames.size(); i += LANES) {
    Lanes x = load_lanes(&frames[i]);
#pragma GCC unroll 8
    for (std::size_t j = 0; j < N; ++j) {
      const Lanes y = s[j].b0 * x + s[j].z1;
      s[j].z1 = (s[j].b1 * x - s[j].a1 * y) + s[j].z2;
      s[j].z2 = s[j].b2 * x - s[j].a2 * y;
      x = y;
    }
    if constexpr (WITH_GAIN) x = x * gain;
    store_lanes(&frames[i], x);
  }
#pragma GCC unroll 8
  for (std::size_t j = 0; j < N; ++j) stages[j] = s[j];
}

template <bool WITH_GAIN>
void run_any(Stage* stages, std::size_t count, std::span<float> frames, Lanes gain) {
  switch (count) {
    case 0: run_cascade<0, WITH_GAIN>(stages, frames, gain); break;
    case 1: run_cascade<1, WITH_GAIN>(stages, frames, gain); break;
    case 2: run_cascade<2, WITH_GAIN>(stages, frames, gain); break;
    case 3: run_cascade<3, WITH_GAIN>(stages, frames, gain); break;
    case 4: run_cascade<4, WITH_GAIN>(stages, frames, gain); break;
    case 5: run_cascade<5, WITH_GAIN>(stages, frames, gain); break;
    case 6: run_cascade<6, WITH_GAIN>(stages, frames, gain); break;
    default: run_cascade<7, WITH_GAIN>(stages, frames, gain); break;
  }
}

constexpr std::size_t CHUNK_FRAMES = 256;

// Unused lanes read silence and write into a sink, so the copy loops need no branches.
struct LaneEnds {
  std::array<const float*, LANES> in;
  std::array<float*, LANES> out;
};

LaneEnds lane_ends(std::span<const std::span<float>> planes, std::size_t first, float* sink) {
  static constexpr std::array<float, CHUNK_FRAMES> SILENCE{};
  LaneEnds ends{};
  for (std::size_t p = 0; p < LANES; ++p) {
    const bool used = p < planes.size() && !planes[p].empty();
    ends.in[p] = used ? planes[p].data() + first : SILENCE.data();
    ends.out[p] = used ? planes[p].data() + first : sink;
  }
  return ends;
}

// count frames (at most a chunk) of the lanes' planes into frames, LANES floats per frame:
// four frames at a time through a transpose, the rest one by one.
void interleave(const LaneEnds& ends, std::size_t count, float* frames) {
  std::size_t i = 0;
  for (; i + LANES <= count; i += LANES) {
    Lanes a = load_lanes(ends.in[0] + i), b = load_lanes(ends.in[1] + i);
    Lanes c = load_lanes(ends.in[2] + i), d = load_lanes(ends.in[3] + i);
    transpose(a, b, c, d);
    store_lanes(frames + LANES * i, a);
    store_lanes(frames + LANES * (i + 1), b);
    store_lanes(frames + LANES * (i + 2), c);
    store_lanes(frames + LANES * (i + 3), d);
  }
  for (; i < count; ++i) {
    for (std::size_t p = 0; p < LANES; ++p) frames[LANES * i + p] = ends.in[p][i];
  }
}

void deinterleave(const float* frames, std::size_t count, const LaneEnds& ends) {
  std::size_t i = 0;
  for (; i + LANES <= count; i += LANES) {
    Lanes a = load_lanes(frames + LANES * i), b = load_lanes(frames + LANES * (i + 1));
    Lanes c = load_lanes(frames + LANES * (i + 2)), d = load_lanes(frames + LANES * (i + 3));
    transpose(a, b, c, d);
    store_lanes(ends.out[0] + i, a);
    store_lanes(ends.out[1] + i, b);
    store_lanes(ends.out[2] + i, c);
    store_lanes(ends.out[3] + i, d);
  }
  for (; i < count; ++i) {
    for (std::size_t p = 0; p < LANES; ++p) ends.out[p][i] = frames[LANES * i + p];
  }
}

}  // namespace

void BiquadLanes::add(const std::array<Biquad*, LANES>& filters, const std::array<Band, LANES>& bands,
                      float rate_hz) {
  if (count_ == MAX_FILTERS) return;
  Stage& stage = stages_[count_];
  for (std::size_t lane = 0; lane < LANES; ++lane) {
    Biquad* filter = filters[lane];
    if (filter == nullptr) {  // an all-zero filter keeps its lane at 0
      stage.b0[lane] = stage.b1[lane] = stage.b2[lane] = stage.a1[lane] = stage.a2[lane] = 0.0f;
      stage.z1[lane] = stage.z2[lane] = 0.0f;
      continue;
    }
    if (filter->needs_design(bands[lane])) filter->design(bands[lane], rate_hz);
    stage.b0[lane] = filter->b0;
    stage.b1[lane] = filter->b1;
    stage.b2[lane] = filter->b2;
    stage.a1[lane] = filter->a1;
    stage.a2[lane] = filter->a2;
    stage.z1[lane] = filter->z1;
    stage.z2[lane] = filter->z2;
  }
  owners_[count_] = filters;
  ++count_;
}

void BiquadLanes::run(std::span<float> frames, std::optional<Lanes> gain) {
  if (gain) {
    run_any<true>(stages_.data(), count_, frames, *gain);
  } else {
    run_any<false>(stages_.data(), count_, frames, Lanes{});
  }
}

void BiquadLanes::store() {
  for (std::size_t j = 0; j < count_; ++j) {
    for (std::size_t lane = 0; lane < LANES; ++lane) {
      Biquad* filter = owners_[j][lane];
      if (filter == nullptr) continue;
      filter->z1 = stages_[j].z1[lane];
      filter->z2 = stages_[j].z2[lane];
      filter->recover();
    }
  }
}

void filter_planes(BiquadLanes& cascade, std::span<const std::span<float>> planes, std::size_t frames,
                   std::optional<Lanes> gain) {
  alignas(16) std::array<float, LANES * CHUNK_FRAMES> scratch;
  std::array<float, CHUNK_FRAMES> sink;
  for (std::size_t first = 0; first < frames; first += CHUNK_FRAMES) {
    const std::size_t count = std::min(CHUNK_FRAMES, frames - first);
    const LaneEnds ends = lane_ends(planes, first, sink.data());
    interleave(ends, count, scratch.data());
    cascade.run(std::span(scratch).first(LANES * count), gain);
    deinterleave(scratch.data(), count, ends);
  }
  cascade.store();
}

}  // namespace vindle_core::dsp
