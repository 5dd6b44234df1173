/*
 * Carries the figures of each stream from the threads that handle its packets to those that report
 * them. Writers store into atomics and latest-value slots; readers gather these into a record,
 * taking turns through cell.readers. read_record leaves the peak in place, while stream_status
 * takes it, resets it and works out the state and age.
 */
#include "vindle_io/net/stream_stats.hpp"

#include <algorithm>

#include "vindle_core/dsp/routing.hpp"

namespace vindle_io {

void ErrorText::assign(std::string_view text) {
  // Text beyond the fixed capacity is cut off.
  size_ = std::min(text.size(), chars_.size());
  std::copy_n(text.data(), size_, chars_.data());
}

void StreamStatsCell::set_error(std::string_view text) {
  ErrorText value;
  value.assign(text);
  error.publish(value);
}

void StreamStatsCell::raise_peak(std::span<const float> samples) {
  // peak_of passes NaN samples over, and a NaN peak is never less than anything: it stays.
  const float level = vindle_core::dsp::peak_of(samples);
  float current = peak.load(std::memory_order_relaxed);
  // A failed exchange reloads current, so the loop ends once another thread's peak is as high, and
  // tries again if a reader has just reset the peak to 0.
  while (current < level && !peak.compare_exchange_weak(current, level, std::memory_order_relaxed)) {
  }
}

SharedStreamStats new_stream_stats(StreamDir dir, std::uint64_t index, std::string name) {
  return std::make_shared<StreamStatsCell>(dir, index, std::move(name));
}

namespace {

// Everything but the peak, which the caller reads or takes; under cell.readers.
StreamRecord read_record_without_peak(StreamStatsCell& cell) {
  StreamRecord r;
  // Loaded first, with acquire: VbanReceiver::take raises this count last, with release, so a
  // reader that sees a packet counted also sees the values stored for it.
  r.packets = cell.packets.load(std::memory_order_acquire);
  r.dir = cell.dir == StreamDir::Out ? "out" : "in";
  r.index = cell.index;
  r.name = cell.name;
  r.peer = cell.peer.latest();
  r.rate = cell.rate.load(std::memory_order_relaxed);
  r.channels = cell.channels.load(std::memory_order_relaxed);
  r.format = cell.format.load(std::memory_order_relaxed);
  r.lost = cell.lost.load(std::memory_order_relaxed);
  r.late = cell.late.load(std::memory_order_relaxed);
  r.bytes = cell.bytes.load(std::memory_order_relaxed);
  r.jitter_ms = cell.jitter_ms.load(std::memory_order_relaxed);
  r.buffer_ms = cell.buffer_ms.load(std::memory_order_relaxed);
  r.error = cell.error.latest().view();
  const Instant::rep last = cell.last.load(std::memory_order_relaxed);
  // NEVER means no time has been stored yet; r.last then stays empty.
  if (last != StreamStatsCell::NEVER) r.last = Instant(Instant::duration(last));
  r.rate_mismatch = cell.rate_mismatch.load(std::memory_order_relaxed);
  r.send_failed = cell.send_failed.load(std::memory_order_relaxed);
  return r;
}

}  // namespace

StreamRecord read_record(StreamStatsCell& cell) {
  std::lock_guard turn(cell.readers);
  StreamRecord record = read_record_without_peak(cell);
  record.peak = cell.peak.load(std::memory_order_relaxed);
  return record;
}

StreamStats stream_status(StreamStatsCell& cell, Instant now) {
  std::lock_guard turn(cell.readers);
  const StreamRecord record = read_record_without_peak(cell);
  StreamStats s = record;
  // Each call takes the peak reached since the one before, so two callers polling the same cell
  // would split the peaks between them.
  s.peak = cell.peak.exchange(0.0f, std::memory_order_relaxed);
  // now may have been read before the latest packet was stamped. The clamp keeps the age from
  // turning negative and wrapping in the unsigned cast.
  const auto since_last = record.last ? std::max(now - *record.last, Instant::duration::zero())
                                      : Instant::duration::zero();
  s.age_ms = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since_last).count());
  // An outgoing stream is judged by send_failed alone, whatever its age. For an incoming one
  // silence outranks a rate mismatch: a stream that stopped shows "timeout", not "rate".
  if (cell.dir == StreamDir::Out) {
    s.state = record.send_failed ? "error" : "live";
  } else if (!record.last) {
    s.state = "waiting";
  } else if (since_last > STREAM_TIMEOUT) {
    s.state = "timeout";
  } else {
    s.state = record.rate_mismatch ? "rate" : "live";
  }
  return s;
}

std::vector<StreamStats> stream_status_list(std::span<const SharedStreamStats> stats, Instant now) {
  std::vector<StreamStats> list;
  list.reserve(stats.size());
  for (const SharedStreamStats& cell : stats) list.push_back(stream_status(*cell, now));
  return list;
}

}  // namespace vindle_io
