/*
 * Filters up to eight planes at once by giving each plane its own vector lane. BiquadLanes::add
 * copies coefficients and state out of the Biquads, one stage per call in cascade order.
 * filter_planes then takes the planes chunk by chunk: interleave turns a chunk into frames, run
 * sends them through the cascade, and deinterleave writes them back over the same samples. The
 * state lives in the stages meanwhile, so the Biquads hold old values until store hands it back.
 */
#include "biquad_lanes.hpp"

#include <algorithm>
#include <cstring>

namespace vindle_core::dsp {

namespace {

using Stage = BiquadLanes::Stage;

// The helpers below take vectors by reference only (see WideLanes).
template <class V>
void load_into(V& v, const float* from) {
  // memcpy asks for no alignment and takes only as many floats as V holds, so a four-wide run
  // reads just the first four lanes of a stage.
  std::memcpy(&v, from, sizeof v);
}
template <class V>
void store_from(float* to, const V& v) {
  std::memcpy(to, &v, sizeof v);
}

// One filter for all lanes: each member holds that coefficient or state value of every lane.
template <class V>
struct Filter {
  V b0, b1, b2, a1, a2, z1, z2;
};

// N filters in cascade over frames of V's width; a local copy lets the compiler keep the state
// in registers.
template <class V, std::size_t N, bool WITH_GAIN>
[[gnu::always_inline]] inline void run_cascade(Stage* stages, float* frames, std::size_t floats,
                                               const float* gains) {
  constexpr std::size_t WIDTH = sizeof(V) / sizeof(float);
  std::array<Filter<V>, N> s;
#pragma GCC unroll 8
  for (std::size_t j = 0; j < N; ++j) {
    load_into(s[j].b0, stages[j].b0.data());
    load_into(s[j].b1, stages[j].b1.data());
    load_into(s[j].b2, stages[j].b2.data());
    load_into(s[j].a1, stages[j].a1.data());
    load_into(s[j].a2, stages[j].a2.data());
    load_into(s[j].z1, stages[j].z1.data());
    load_into(s[j].z2, stages[j].z2.data());
  }
  V gain{};
  // Without WITH_GAIN this is not compiled in, so a null gains is never read.
  if constexpr (WITH_GAIN) load_into(gain, gains);
  // Floats left over after the last whole frame stay untouched.
  for (std::size_t i = 0; i + WIDTH <= floats; i += WIDTH) {
    V x;
    load_into(x, frames + i);
#pragma GCC unroll 8
    for (std::size_t j = 0; j < N; ++j) {
      const V y = s[j].b0 * x + s[j].z1;
      // z1 takes in the old z2, so it has to be updated first. With b0 = 0.5, b1 = 0.25, a1 = -0.5
      // and the rest 0, an input of 1 gives y = 0.5 and z1 = 0.25 + 0.25 = 0.5, which is the next
      // output if silence follows.
      s[j].z1 = (s[j].b1 * x - s[j].a1 * y) + s[j].z2;
      s[j].z2 = s[j].b2 * x - s[j].a2 * y;
      // The output of this filter is the input of the next one within the same frame.
      x = y;
    }
    if constexpr (WITH_GAIN) x = x * gain;
    store_from(frames + i, x);
  }
#pragma GCC unroll 8
  // Only the state changed, so the coefficients need no storing. A four-wide run leaves lanes 4 to
  // 7 of the state as add copied them.
  for (std::size_t j = 0; j < N; ++j) {
    store_from(stages[j].z1.data(), s[j].z1);
    store_from(stages[j].z2.data(), s[j].z2);
  }
}

// Turns the run-time count into a template argument, so that the loop over the filters has a fixed
// length and can be unrolled. The default case is 7, the most that add accepts; a count of 0 still
// applies the gains.
template <class V, bool WITH_GAIN>
[[gnu::always_inline]] inline void run_any(Stage* stages, std::size_t count, float* frames, std::size_t floats,
                                           const float* gains) {
  switch (count) {
    case 0: run_cascade<V, 0, WITH_GAIN>(stages, frames, floats, gains); break;
    case 1: run_cascade<V, 1, WITH_GAIN>(stages, frames, floats, gains); break;
    case 2: run_cascade<V, 2, WITH_GAIN>(stages, frames, floats, gains); break;
    case 3: run_cascade<V, 3, WITH_GAIN>(stages, frames, floats, gains); break;
    case 4: run_cascade<V, 4, WITH_GAIN>(stages, frames, floats, gains); break;
    case 5: run_cascade<V, 5, WITH_GAIN>(stages, frames, floats, gains); break;
    case 6: run_cascade<V, 6, WITH_GAIN>(stages, frames, floats, gains); break;
    default: run_cascade<V, 7, WITH_GAIN>(stages, frames, floats, gains); break;
  }
}

void run_four_wide(Stage* stages, std::size_t count, float* frames, std::size_t floats, const float* gains) {
  if (gains != nullptr) {
    run_any<Lanes, true>(stages, count, frames, floats, gains);
  } else {
    run_any<Lanes, false>(stages, count, frames, floats, gains);
  }
}

// The cascade is always_inline, so it is built into this function and with the instructions this
// function may use.
VINDLE_WIDER_WHERE_SUPPORTED
void run_eight_wide(Stage* stages, std::size_t count, float* frames, std::size_t floats, const float* gains) {
  if (gains != nullptr) {
    run_any<WideLanes, true>(stages, count, frames, floats, gains);
  } else {
    run_any<WideLanes, false>(stages, count, frames, floats, gains);
  }
}

// Unused lanes read silence and write into a sink, so the copy loops need no branches.
struct LaneEnds {
  std::array<const float*, WIDE_LANES> in;
  std::array<float*, WIDE_LANES> out;
};

// first is the chunk's offset into the planes. Silence and sink hold one chunk and are not offset,
// so no more than CHUNK_FRAMES frames may go through these pointers. Unused lanes all overwrite
// the same sink, whose content is never read.
LaneEnds lane_ends(std::span<const std::span<float>> planes, std::size_t first, float* sink) {
  static constexpr std::array<float, CHUNK_FRAMES> SILENCE{};
  LaneEnds ends{};
  for (std::size_t p = 0; p < WIDE_LANES; ++p) {
    const bool used = p < planes.size() && !planes[p].empty();
    ends.in[p] = used ? planes[p].data() + first : SILENCE.data();
    ends.out[p] = used ? planes[p].data() + first : sink;
  }
  return ends;
}

// count frames (at most a chunk) of the lanes' planes into frames, width floats per frame:
// each group of four lanes four frames at a time through a transpose, the rest one by one.
void interleave(const LaneEnds& ends, std::size_t width, std::size_t count, float* frames) {
  for (std::size_t group = 0; group < width; group += LANES) {
    const float* const* in = &ends.in[group];
    float* to = frames + group;
    std::size_t i = 0;
    for (; i + LANES <= count; i += LANES) {
      Lanes a = load_lanes(in[0] + i), b = load_lanes(in[1] + i);
      Lanes c = load_lanes(in[2] + i), d = load_lanes(in[3] + i);
      // Before this each vector holds four samples of one plane; afterwards each holds one frame's
      // samples of four planes. With width 8, group 4 and i = 4, b goes to floats 44 to 47, which
      // are lanes 4 to 7 of frame 5.
      transpose(a, b, c, d);
      store_lanes(to + width * i, a);
      store_lanes(to + width * (i + 1), b);
      store_lanes(to + width * (i + 2), c);
      store_lanes(to + width * (i + 3), d);
    }
    // With a count of 10, two rounds of four are done above and frames 8 and 9 here.
    for (; i < count; ++i) {
      for (std::size_t p = 0; p < LANES; ++p) to[width * i + p] = in[p][i];
    }
  }
}

// The inverse of interleave, with the same transpose, as transposing twice restores the order.
void deinterleave(const float* frames, std::size_t width, std::size_t count, const LaneEnds& ends) {
  for (std::size_t group = 0; group < width; group += LANES) {
    float* const* out = &ends.out[group];
    const float* from = frames + group;
    std::size_t i = 0;
    for (; i + LANES <= count; i += LANES) {
      Lanes a = load_lanes(from + width * i), b = load_lanes(from + width * (i + 1));
      Lanes c = load_lanes(from + width * (i + 2)), d = load_lanes(from + width * (i + 3));
      transpose(a, b, c, d);
      store_lanes(out[0] + i, a);
      store_lanes(out[1] + i, b);
      store_lanes(out[2] + i, c);
      store_lanes(out[3] + i, d);
    }
    for (; i < count; ++i) {
      for (std::size_t p = 0; p < LANES; ++p) out[p][i] = from[width * i + p];
    }
  }
}

}  // namespace

void BiquadLanes::add(std::span<Biquad* const> filters) {
  // A full cascade ignores further filters, which keeps count_ within both arrays.
  if (count_ == MAX_FILTERS) return;
  Stage& stage = stages_[count_];
  std::array<Biquad*, WIDE_LANES>& owners = owners_[count_];
  for (std::size_t lane = 0; lane < WIDE_LANES; ++lane) {
    Biquad* filter = lane < filters.size() ? filters[lane] : nullptr;
    // The pointer is kept for store, so the Biquad must outlive that call.
    owners[lane] = filter;
    if (filter == nullptr) {  // an all-zero filter keeps its lane at 0
      stage.b0[lane] = stage.b1[lane] = stage.b2[lane] = stage.a1[lane] = stage.a2[lane] = 0.0f;
      stage.z1[lane] = stage.z2[lane] = 0.0f;
      continue;
    }
    // These are copies: a filter has to be designed before it is added, as a later design would
    // not reach the stage.
    stage.b0[lane] = filter->b0;
    stage.b1[lane] = filter->b1;
    stage.b2[lane] = filter->b2;
    stage.a1[lane] = filter->a1;
    stage.a2[lane] = filter->a2;
    stage.z1[lane] = filter->z1;
    stage.z2[lane] = filter->z2;
  }
  ++count_;
}

void BiquadLanes::run(std::span<float> frames, std::size_t width, const float* gains) {
  if (width > LANES) {
    run_eight_wide(stages_.data(), count_, frames.data(), frames.size(), gains);
  } else {
    run_four_wide(stages_.data(), count_, frames.data(), frames.size(), gains);
  }
}

void BiquadLanes::store() {
  for (std::size_t j = 0; j < count_; ++j) {
    for (std::size_t lane = 0; lane < WIDE_LANES; ++lane) {
      Biquad* filter = owners_[j][lane];
      // Lanes without a filter have no owner to hand a state to.
      if (filter == nullptr) continue;
      filter->z1 = stages_[j].z1[lane];
      filter->z2 = stages_[j].z2[lane];
      filter->recover();
    }
  }
}

// Each plane that is not empty must hold at least frames samples, since only emptiness is checked.
void filter_planes(BiquadLanes& cascade, std::span<const std::span<float>> planes, std::size_t frames,
                   std::span<const float> gains) {
  const std::size_t width = planes.size() > LANES ? WIDE_LANES : LANES;
  // The lanes above the width are neither interleaved nor run, so four planes or fewer cost half
  // the floats.
  std::array<float, WIDE_LANES> lane_gains{};
  // Lanes without a gain keep 0, so when gains are given, a plane beyond the end of the list would
  // be silenced.
  std::copy_n(gains.begin(), std::min(gains.size(), width), lane_gains.begin());
  // Left uninitialised, because interleave fills all width * count floats before the cascade reads
  // them.
  alignas(32) std::array<float, WIDE_LANES * CHUNK_FRAMES> scratch;
  std::array<float, CHUNK_FRAMES> sink;
  for (std::size_t first = 0; first < frames; first += CHUNK_FRAMES) {
    const std::size_t count = std::min(CHUNK_FRAMES, frames - first);
    const LaneEnds ends = lane_ends(planes, first, sink.data());
    interleave(ends, width, count, scratch.data());
    // The stages carry the state from one chunk to the next, so the chunk borders do not show in
    // the result.
    cascade.run(std::span(scratch).first(width * count), width, gains.empty() ? nullptr : lane_gains.data());
    deinterleave(scratch.data(), width, count, ends);
  }
  // Once, after the last chunk: a state that went non-finite is reset here and not between chunks.
  cascade.store();
}

}  // namespace vindle_core::dsp
