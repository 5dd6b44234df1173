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

// The planes' samples first ... first + count - 1 as count frames of LANES floats; lanes
// without a plane read 0. Four frames at a time through a transpose, the rest one by one.
void interleave(std::span<const std::span<float>> planes, std::size_t first, std::size_t count, float* frames) {
  std::array<const float*, LANES> in{};
  for (std::size_t p = 0; p < planes.size() && p < LANES; ++p) {
    if (!planes[p].empty()) in[p] = planes[p].data() + first;
  }
  static constexpr float ZEROS[LANES] = {};
  std::size_t i = 0;
  for (; i + LANES <= count; i += LANES) {
    Lanes rows[LANES];
    for (std::size_t p = 0; p < LANES; ++p) rows[p] = load_lanes(in[p] ? in[p] + i : ZEROS);
    transpose(rows[0], rows[1], rows[2], rows[3]);
    for (std::size_t k = 0; k < LANES; ++k) store_lanes(frames + LANES * (i + k), rows[k]);
  }
  for (; i < count; ++i) {
    for (std::size_t p = 0; p < LANES; ++p) frames[LANES * i + p] = in[p] ? in[p][i] : 0.0f;
  }
}

void deinterleave(const float* frames, std::size_t count, std::span<const std::span<float>> planes,
                  std::size_t first) {
  std::array<float*, LANES> out{};
  for (std::size_t p = 0; p < planes.size() && p < LANES; ++p) {
    if (!planes[p].empty()) out[p] = planes[p].data() + first;
  }
  std::size_t i = 0;
  for (; i + LANES <= count; i += LANES) {
    Lanes rows[LANES];
    for (std::size_t k = 0; k < LANES; ++k) rows[k] = load_lanes(frames + LANES * (i + k));
    transpose(rows[0], rows[1], rows[2], rows[3]);
    for (std::size_t p = 0; p < LANES; ++p) {
      if (out[p]) store_lanes(out[p] + i, rows[p]);
    }
  }
  for (; i < count; ++i) {
    for (std::size_t p = 0; p < LANES; ++p) {
      if (out[p]) out[p][i] = frames[LANES * i + p];
    }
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
  constexpr std::size_t CHUNK_FRAMES = 256;
  alignas(16) std::array<float, LANES * CHUNK_FRAMES> scratch;
  for (std::size_t first = 0; first < frames; first += CHUNK_FRAMES) {
    const std::size_t count = std::min(CHUNK_FRAMES, frames - first);
    interleave(planes, first, count, scratch.data());
    cascade.run(std::span(scratch).first(LANES * count), gain);
    deinterleave(scratch.data(), count, planes, first);
  }
  cascade.store();
}

}  // namespace vindle_core::dsp
