#pragma once
// Stages of several strips or buses run in one frame loop: each one's frames go through
// exactly its own operations, while their independent chains of dependent operations (an
// envelope, a gain) overlap in the processor instead of waiting on each other.

#include <algorithm>
#include <array>
#include <cstddef>
#include <span>
#include <type_traits>
#include <utility>

#include "lanes.hpp"

namespace vindle_core::dsp {

// The most items a group runs side by side.
inline constexpr std::size_t MOST_SIDE_BY_SIDE = 8;

// Hands the work to run(K, group, frames) in consecutive groups of up to MOST_SIDE_BY_SIDE items of one
// length (frames_of(item)), K a compile-time count, so run can unroll its inner loop over them.
template <class Work, class FramesOf, class Run>
void in_groups(std::span<const Work> work, FramesOf frames_of, Run run) {
  if (work.empty()) return;
  std::array<Work, MOST_SIDE_BY_SIDE> group;
  std::fill(group.begin(), group.end(), work[0]);
  std::size_t members = 0;
  std::size_t frames = 0;
  const auto flush = [&] {
    switch (members) {
      case 1: run(std::integral_constant<std::size_t, 1>{}, group.data(), frames); break;
      case 2: run(std::integral_constant<std::size_t, 2>{}, group.data(), frames); break;
      case 3: run(std::integral_constant<std::size_t, 3>{}, group.data(), frames); break;
      case 4: run(std::integral_constant<std::size_t, 4>{}, group.data(), frames); break;
      case 5: run(std::integral_constant<std::size_t, 5>{}, group.data(), frames); break;
      case 6: run(std::integral_constant<std::size_t, 6>{}, group.data(), frames); break;
      case 7: run(std::integral_constant<std::size_t, 7>{}, group.data(), frames); break;
      case 8: run(std::integral_constant<std::size_t, 8>{}, group.data(), frames); break;
      default: break;
    }
    members = 0;
  };
  for (const Work& item : work) {
    const std::size_t length = frames_of(item);
    if (members > 0 && length != frames) flush();
    frames = length;
    group[members++] = item;
    if (members == MOST_SIDE_BY_SIDE) flush();
  }
  flush();
}

// As in_groups, for items that first become the frame loop's work (work_of(item): coefficients
// for the block, pointers to the running state, the planes), on the stack a group at a time.
template <class Work, class Item, class WorkOf, class FramesOf, class Run>
void in_groups_of(std::span<const Item> items, WorkOf work_of, FramesOf frames_of, Run run) {
  std::array<Work, MOST_SIDE_BY_SIDE> work;
  for (std::size_t first = 0; first < items.size(); first += MOST_SIDE_BY_SIDE) {
    const std::size_t count = std::min(MOST_SIDE_BY_SIDE, items.size() - first);
    for (std::size_t k = 0; k < count; ++k) work[k] = work_of(items[first + k]);
    in_groups(std::span<const Work>(work).first(count), frames_of, run);
  }
}

// Serial stages side by side in the lanes of vectors: item k of a group in lane k % LANES of
// vector k / LANES, the spare lanes 0, one frame of a vector's items a row. Frames go in fours
// through a transpose, the last ones one by one; lane by lane every operation is the item's
// own. The vectors' chains are independent, so the processor overlaps them.

// The vectors a group of K items takes, and the items in vector h.
template <std::size_t K>
inline constexpr std::size_t VECTORS = (K + LANES - 1) / LANES;
template <std::size_t K, std::size_t H>
inline constexpr std::size_t IN_VECTOR = std::min(LANES, K - LANES * H);

// value(item) of the K items side by side, and item k's lane of them.
template <std::size_t K, class Work, class Value>
std::array<Lanes, VECTORS<K>> lanes_of(const Work* work, Value value) {
  std::array<Lanes, VECTORS<K>> lanes{};
  for (std::size_t k = 0; k < K; ++k) lanes[k / LANES][k % LANES] = value(work[k]);
  return lanes;
}
template <std::size_t V>
float lane_of(const std::array<Lanes, V>& lanes, std::size_t k) {
  return lanes[k / LANES][k % LANES];
}

// Calls each(h) for every vector h (an integral constant) of a group of K items.
template <std::size_t K, class Each>
[[gnu::always_inline]] inline void each_vector(Each each) {
  [&]<std::size_t... H>(std::index_sequence<H...>) {
    (each(std::integral_constant<std::size_t, H>{}), ...);
  }(std::make_index_sequence<VECTORS<K>>{});
}

// Calls at(n, i) for consecutive frames from 0: n frames from frame i, n LANES (an integral
// constant) while that many are left, then 1.
template <class At>
[[gnu::always_inline]] inline void in_rows(std::size_t frames, At at) {
  std::size_t i = 0;
  for (; i + LANES <= frames; i += LANES) at(std::integral_constant<std::size_t, LANES>{}, i);
  for (; i < frames; ++i) at(std::integral_constant<std::size_t, 1>{}, i);
}

// Calls at(n, m, h, part, i) for every n frames from frame i (as in_rows) of every vector h of
// a group of K items: part the vector's first item, m its items (n, m and h integral constants).
template <std::size_t K, class Work, class At>
[[gnu::always_inline]] inline void in_vector_rows(const Work* work, std::size_t frames, At at) {
  in_rows(frames, [&](auto n, std::size_t i) {
    each_vector<K>([&](auto h) {
      at(n, std::integral_constant<std::size_t, IN_VECTOR<K, decltype(h)::value>>{}, h, work + LANES * h, i);
    });
  });
}

// A scratch column of values per item (a level or a gain per frame), for rows_of and
// store_columns.
struct Column {
  std::span<float> values;
};

// Frames i ... i + N - 1 of the K items' plane as N rows.
template <std::size_t N, std::size_t K, class Work>
[[gnu::always_inline]] inline std::array<Lanes, N> rows_of(const Work* work, std::span<float> Work::*plane,
                                                           std::size_t i) {
  static_assert(K <= LANES && (N == 1 || N == LANES));
  std::array<Lanes, N> rows{};
  if constexpr (N == LANES) {
#pragma GCC unroll 4
    for (std::size_t k = 0; k < K; ++k) rows[k] = load_lanes((work[k].*plane).data() + i);
    transpose(rows[0], rows[1], rows[2], rows[3]);
  } else {
#pragma GCC unroll 4
    for (std::size_t k = 0; k < K; ++k) rows[0][k] = (work[k].*plane)[i];
  }
  return rows;
}

// Rows (as rows_of gives them) back into columns: item k's N values to out[k].
template <std::size_t N, std::size_t K>
[[gnu::always_inline]] inline void store_columns(std::array<Lanes, N> rows, const std::array<float*, K>& out) {
  if constexpr (N == LANES) {
    transpose(rows[0], rows[1], rows[2], rows[3]);
#pragma GCC unroll 4
    for (std::size_t k = 0; k < K; ++k) store_lanes(out[k], rows[k]);
  } else {
#pragma GCC unroll 4
    for (std::size_t k = 0; k < K; ++k) *out[k] = rows[0][k];
  }
}

// The serial part of a stage: each item's column of count values replaced, frame by frame in
// order, by step(h, row), which takes and gives one frame of vector h's items as a row (h an
// integral constant; the items side by side as for in_vector_rows).
template <std::size_t K, class Step>
[[gnu::always_inline]] inline void step_columns(const std::array<Column, K>& columns, std::size_t count, Step step) {
  in_vector_rows<K>(columns.data(), count, [&](auto n, auto m, auto h, const Column* part, std::size_t i) {
    constexpr std::size_t N = decltype(n)::value, M = decltype(m)::value;
    std::array<Lanes, N> rows = rows_of<N, M>(part, &Column::values, i);
#pragma GCC unroll 4
    for (std::size_t j = 0; j < N; ++j) rows[j] = step(h, rows[j]);
    std::array<float*, M> out;
    for (std::size_t k = 0; k < M; ++k) out[k] = part[k].values.data() + i;
    store_columns<N, M>(rows, out);
  });
}

}  // namespace vindle_core::dsp
