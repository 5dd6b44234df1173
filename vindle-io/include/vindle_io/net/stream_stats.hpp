#pragma once
// The statistics of one VBAN stream: the shared record its worker (the mixer thread for an
// outgoing stream, a receiver thread for an incoming one) updates without a lock, and the
// snapshot the status command takes of it. Numbers are atomics; the two texts go through
// triple buffers and are written only when they change, so the worker never waits for status.

#include <array>
#include <atomic>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vindle_core/record_json.hpp"
#include "vindle_io/monotonic_clock.hpp"
#include "vindle_io/triple_buffer.hpp"

namespace vindle_io {

using vindle_core::Format;

enum class StreamDir : std::uint8_t { In, Out };

// An incoming stream times out after this long without packets.
inline constexpr std::chrono::milliseconds STREAM_TIMEOUT{500};

// One stream as the status shows it.
struct StreamStats {
  std::string dir;  // "in" or "out"
  std::uint64_t index = 0;
  std::string name;
  std::string state;  // "waiting", "live", "rate", "timeout" or "error"
  std::string peer;
  std::uint32_t rate = 0;
  std::uint64_t channels = 0;
  Format format = Format::Float32;
  std::uint64_t packets = 0;
  std::uint64_t lost = 0;
  std::uint64_t late = 0;
  std::uint64_t bytes = 0;
  float jitter_ms = 0.0f;
  float buffer_ms = 0.0f;
  float peak = 0.0f;
  std::uint64_t age_ms = 0;
  std::string error;

  bool operator==(const StreamStats&) const = default;
};

// A copy of the shared record: the members above (its own state and age_ms stay unused: a
// snapshot works them out) and what they are derived from.
struct StreamRecord : StreamStats {
  std::optional<Instant> last;  // last packet received, or sent successfully
  bool rate_mismatch = false;   // incoming: the last packet's rate is not the engine's
  bool send_failed = false;     // outgoing: the most recent send failed
};

// An error text held in place, so that setting it on the mixer thread never allocates. Room for
// any system error text; a longer one is cut.
class ErrorText {
 public:
  void assign(std::string_view text);
  std::string_view view() const { return {chars_.data(), size_}; }

 private:
  std::array<char, 192> chars_{};
  std::size_t size_ = 0;
};

// The shared record. Counters have one writer, the stream's worker (add() on it), and any
// number of readers; the peak is also reset by the status.
struct StreamStatsCell {
  StreamStatsCell(StreamDir direction, std::uint64_t stream_index, std::string stream_name)
      : dir(direction), index(stream_index), name(std::move(stream_name)) {}
  StreamStatsCell(const StreamStatsCell&) = delete;
  StreamStatsCell& operator=(const StreamStatsCell&) = delete;

  const StreamDir dir;
  const std::uint64_t index;
  const std::string name;

  std::atomic<std::uint32_t> rate{0};
  std::atomic<std::uint64_t> channels{0};
  std::atomic<Format> format{Format::Float32};
  // Stored with release after the packet's other members, so a reader that sees a count sees
  // what came with it.
  std::atomic<std::uint64_t> packets{0};
  std::atomic<std::uint64_t> lost{0};
  std::atomic<std::uint64_t> late{0};
  std::atomic<std::uint64_t> bytes{0};
  std::atomic<float> jitter_ms{0.0f};
  std::atomic<float> buffer_ms{0.0f};
  std::atomic<float> peak{0.0f};
  std::atomic<Instant::rep> last{NEVER};  // steady clock ticks; NEVER: none yet
  std::atomic<bool> rate_mismatch{false};
  std::atomic<bool> send_failed{false};

  // Written by the worker when they change (the peer of an outgoing stream once, before it
  // starts); read under readers.
  TripleBuffer<std::string> peer{std::string()};
  TripleBuffer<ErrorText> error{ErrorText()};
  // Status readers take turns: each buffer has room for one reader at a time. The worker never
  // takes it.
  std::mutex readers;

  static constexpr Instant::rep NEVER = std::numeric_limits<Instant::rep>::min();

  // The worker's own counter update: a plain load and store, as nobody else writes it.
  static void add(std::atomic<std::uint64_t>& counter, std::uint64_t amount,
                  std::memory_order order = std::memory_order_relaxed) {
    counter.store(counter.load(std::memory_order_relaxed) + amount, order);
  }
  void set_last(Instant at) { last.store(at.time_since_epoch().count(), std::memory_order_relaxed); }
  void set_peer(std::string_view text) { peer.publish(std::string(text)); }
  void set_error(std::string_view text);
  // Raises peak to the largest absolute sample; a NaN never replaces it.
  void raise_peak(std::span<const float> samples);
};

using SharedStreamStats = std::shared_ptr<StreamStatsCell>;

SharedStreamStats new_stream_stats(StreamDir dir, std::uint64_t index, std::string name);

// The record as it stands, the peak left as it is.
StreamRecord read_record(StreamStatsCell& cell);

// Snapshot at now; resets the record's peak so the next one shows the level since this one.
StreamStats stream_status(StreamStatsCell& cell, Instant now);
std::vector<StreamStats> stream_status_list(std::span<const SharedStreamStats> stats, Instant now);

}  // namespace vindle_io

template <>
struct vindle_core::RecordInfo<vindle_io::StreamStats> {
  using S = vindle_io::StreamStats;
  static constexpr std::string_view name = "StreamStats";
  static constexpr auto fields = std::make_tuple(
      field("dir", &S::dir), field("index", &S::index), field("name", &S::name), field("state", &S::state),
      field("peer", &S::peer), field("rate", &S::rate), field("channels", &S::channels), field("format", &S::format),
      field("packets", &S::packets), field("lost", &S::lost), field("late", &S::late), field("bytes", &S::bytes),
      field("jitter_ms", &S::jitter_ms), field("buffer_ms", &S::buffer_ms), field("peak", &S::peak),
      field("age_ms", &S::age_ms), field("error", &S::error));
};
