#pragma once
// The statistics of one VBAN stream: the shared record its worker (the mixer thread for an
// outgoing stream, a receiver thread for an incoming one) updates under its own mutex, and the
// snapshot the status command takes of it.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "vindle_core/guarded.hpp"
#include "vindle_core/record_json.hpp"
#include "vindle_io/monotonic_clock.hpp"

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

// The shared record: the members above (its own state and age_ms stay unused: a snapshot works
// them out) and what they are derived from.
struct StreamRecord : StreamStats {
  std::optional<Instant> last;  // last packet received, or sent successfully
  bool rate_mismatch = false;   // incoming: the last packet's rate is not the engine's
  bool send_failed = false;     // outgoing: the most recent send failed
};

using StreamStatsCell = vindle_core::Guarded<StreamRecord>;
using SharedStreamStats = std::shared_ptr<StreamStatsCell>;

SharedStreamStats new_stream_stats(StreamDir dir, std::uint64_t index, std::string name);

// The record's lock. A record holds only counters and texts that every update leaves whole,
// so a holder's failure does not make it unreadable: the poison mark is not consulted.
inline StreamStatsCell::Lock lock_stats(StreamStatsCell& cell) { return cell.lock_ignoring_poison(); }

// Snapshot at now; resets the record's peak so the next one shows the level since this one.
StreamStats stream_status(StreamStatsCell& cell, Instant now);
std::vector<StreamStats> stream_status_list(std::span<const SharedStreamStats> stats, Instant now);

// Raises peak to the largest absolute sample; a NaN never replaces it.
void raise_peak_level(float& peak, std::span<const float> samples);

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
