#include "vindle_io/net/stream_stats.hpp"

#include <algorithm>

#include "vindle_core/dsp/routing.hpp"

namespace vindle_io {

SharedStreamStats new_stream_stats(StreamDir dir, std::uint64_t index, std::string name) {
  StreamRecord record;
  record.dir = dir == StreamDir::Out ? "out" : "in";
  record.index = index;
  record.name = std::move(name);
  // Room for any system error text, so that a send failure on the mixer thread does not allocate.
  record.error.reserve(256);
  return std::make_shared<StreamStatsCell>(std::move(record));
}

StreamStats stream_status(StreamStatsCell& cell, Instant now) {
  auto record = lock_stats(cell);
  StreamStats s = *record;
  const auto since_last = record->last ? std::max(now - *record->last, Instant::duration::zero())
                                       : Instant::duration::zero();
  s.age_ms = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since_last).count());
  if (record->dir == "out") {
    s.state = record->send_failed ? "error" : "live";
  } else if (!record->last) {
    s.state = "waiting";
  } else if (since_last > STREAM_TIMEOUT) {
    s.state = "timeout";
  } else {
    s.state = record->rate_mismatch ? "rate" : "live";
  }
  record->peak = 0.0f;
  return s;
}

std::vector<StreamStats> stream_status_list(std::span<const SharedStreamStats> stats, Instant now) {
  std::vector<StreamStats> list;
  list.reserve(stats.size());
  for (const SharedStreamStats& cell : stats) list.push_back(stream_status(*cell, now));
  return list;
}

void raise_peak_level(float& peak, std::span<const float> samples) {
  // peak_of passes NaN samples over, and std::max keeps a NaN peak as it is.
  peak = std::max(peak, vindle_core::dsp::peak_of(samples));
}

}  // namespace vindle_io
