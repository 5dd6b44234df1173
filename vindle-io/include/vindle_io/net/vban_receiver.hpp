#pragma once
// One incoming VBAN stream played on a strip: it matches packets by name and sender, keeps the
// stream's statistics, estimates arrival jitter, puts packets back in order, counts late and
// lost ones, fills short gaps with silence, holds the first audio back until a jitter reserve
// has built up and writes stereo frames to the strip's ring.
//
// Two safeguards keep one bad packet from silencing the stream. A missing packet is waited for
// only briefly (GAP_WAIT_LIMIT), so that the mixer, which waits 20 ms for a strip, never gives
// the strip up over one lost packet; the port's thread gives up on it at that deadline, not only
// when a later packet comes, so a loss costs the strip no more of its reserve than it must. And a packet whose counter jumps far from the sequence
// (forward or back) is not followed at once: the jump must be confirmed by JUMP_CONFIRM_PACKETS
// consecutive packets arriving at about a stream's pace while the current sequence has gone
// quiet; until then such packets count as late, so forged packets with a made-up counter cannot
// mute the real stream.
//
// The strip ring keeps about the jitter reserve and no more. The mixer can take audio no faster
// than the outputs play it, so what piled up while a sound server stalled would stay as latency
// for good. When the ring, just before each packet is written, has held more than the reserve and
// a block for a whole BACKLOG_WINDOW, the surplus is late audio: that many whole packets are left
// out (counted late) until it is gone. Concealment silence is never left out, so a lost packet
// still plays as one block of silence.
//
// A receiver belongs to the thread of its port and is never shared; time is passed in, so its
// rules can be driven by a test's clock.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "vindle_core/preset.hpp"
#include "vindle_core/result.hpp"
#include "vindle_io/monotonic_clock.hpp"
#include "vindle_io/net/ip_address.hpp"
#include "vindle_io/net/stream_stats.hpp"
#include "vindle_io/spsc_ring.hpp"
#include "vindle_io/wake_token.hpp"
#include "vindle_vban/packet.hpp"

namespace vindle_io {

// The jitter reserve in floats: 2 x min(jitter_ms x rate / 1000, 16384).
std::size_t vban_jitter_target(std::uint32_t jitter_ms, std::uint32_t engine_rate);

// Stereo pairs of every whole frame: (sample 0, sample 1), or (sample 0, sample 0) for mono;
// further channels are ignored. Converts as many frames as out holds; returns the floats written.
std::size_t vban_to_stereo(std::span<const float> samples, std::size_t channels, std::span<float> out);

// A gap in the sequence is given up on once the first packet after it has waited this long.
inline constexpr std::chrono::milliseconds GAP_WAIT_LIMIT{5};
// Counter steps from the expected packet that the reorder buffer takes: 0 up to this minus 1.
// Further ahead, or this many behind and more, a packet is a jump.
inline constexpr std::int32_t JUMP_STEP = 5;
// Consecutive packets that confirm a jump.
inline constexpr std::size_t JUMP_CONFIRM_PACKETS = 3;
// How long the strip ring must stay above the jitter reserve before the surplus is left out:
// long enough that an output catching up after a stall takes it first.
inline constexpr std::chrono::milliseconds BACKLOG_WINDOW{500};

class VbanReceiver {
 public:
  VbanReceiver(std::string name_filter, std::optional<IpAddress> sender_filter, RingProducer strip_ring,
               SharedStreamStats stats, std::size_t jitter_target, std::size_t strip = 0);

  // Empty name filter: any name; no sender filter: any sender.
  bool accepts(std::string_view name, const IpAddress& sender) const;

  // Forgets a stream that has sent nothing for longer than the stream timeout, so its next
  // packet starts a new sequence and a new prebuffer. Counts, jitter and ring stay.
  void sweep(Instant now);

  // Takes one accepted packet that arrived at arrival.
  void take(const vindle_vban::VbanPacket& packet, std::size_t datagram_size, const SocketAddress& sender,
            Instant arrival, std::uint32_t engine_rate);

  // When the gap before the packets held back is given up on if its packet has not come by then;
  // none while no packet waits.
  std::optional<Instant> gap_deadline() const {
    if (held_count_ == 0) return std::nullopt;
    return first_waiting() + GAP_WAIT_LIMIT;
  }
  // Gives up on the gap, and plays on, once its deadline has passed.
  void expire(Instant now, std::uint32_t engine_rate);

  const SharedStreamStats& stats() const { return stats_; }
  bool started() const { return started_; }
  std::size_t strip() const { return strip_; }
  // The strip ring holds a whole block for the mixer.
  bool has_block() const { return ring_.fill() >= STRIP_BLOCK_FLOATS; }

 private:
  // A gap is given up on once this many later packets wait, so no more are ever held.
  static constexpr std::size_t REORDER_SLOTS = 4;
  static constexpr std::int32_t REORDER_WINDOW = 1024;

  struct Held {
    std::uint32_t counter = 0;
    Instant arrival{};
    std::size_t size = 0;  // floats of stereo audio
    std::array<float, 2 * vindle_vban::VBAN_MAX_FRAMES> audio;
  };

  static void keep(Held& slot, std::uint32_t counter, std::span<const float> audio, Instant arrival);
  std::optional<std::size_t> find_held(std::uint32_t counter) const;
  void hold(std::uint32_t counter, std::span<const float> audio, Instant arrival);
  void release(std::size_t slot);
  Instant first_waiting() const;
  void drain(Instant now);
  // The counts and the ring's fill, for the status.
  void publish(std::uint32_t engine_rate);
  void deliver(std::span<const float> audio);
  // A packet of the stream, unless it is left out as surplus backlog.
  void deliver_packet(std::span<const float> audio);
  // Notes the ring's fill before a packet is written; at the end of a window with no fill as low
  // as the reserve and a block, sets the surplus to leave out.
  void watch_backlog(Instant now);
  // A packet far from the sequence: joins (or starts) the run of jump candidates, and the run is
  // followed once confirmed.
  void consider_jump(std::uint32_t counter, std::span<const float> audio, Instant arrival, std::uint64_t frames,
                     std::uint32_t engine_rate);
  void drop_jump_run();

  std::string name_filter_;
  std::optional<IpAddress> sender_filter_;
  RingProducer ring_;
  SharedStreamStats stats_;
  std::size_t jitter_target_;
  std::size_t strip_;

  std::array<Held, REORDER_SLOTS> held_;  // the first held_count_ slots, in no order
  std::size_t held_count_ = 0;
  std::array<Held, JUMP_CONFIRM_PACKETS> jump_run_;  // consecutive jump candidates, oldest first
  std::size_t jump_count_ = 0;
  std::optional<Instant> sequence_heard_;  // the last packet that belonged to the sequence
  std::uint64_t sequence_frames_ = 0;      // that packet's frame count
  std::optional<std::uint32_t> expected_;
  std::uint64_t lost_ = 0;
  std::uint64_t late_ = 0;
  std::vector<float> prebuffer_;
  bool started_ = false;
  std::optional<Instant> backlog_since_;  // the window's start; unset until started
  std::size_t backlog_low_ = 0;           // the lowest fill seen in the window, in floats
  std::size_t surplus_ = 0;               // floats of packets still to leave out
  std::optional<Instant> previous_arrival_;
  std::uint32_t previous_counter_ = 0;
  std::uint64_t previous_frames_ = 0;
  std::optional<Instant> last_seen_;
  std::optional<SocketAddress> peer_;  // the sender the statistics show
  std::array<float, 2 * vindle_vban::VBAN_MAX_FRAMES> stereo_{};
};

// --- Setting up incoming streams at engine start ---------------------------------------------

// "VBAN in: strip {} out of range" for a strip above In 8.
vindle_core::Result<void> check_vban_in_strip(const vindle_core::VbanIn& entry);
// The warning for an entry whose strip already has an input.
std::string vban_in_strip_taken(const vindle_core::VbanIn& entry);
// The entry's sender filter: none for a blank from; failure: the entry's skip warning.
vindle_core::Result<std::optional<IpAddress>> vban_in_sender_filter(const vindle_core::VbanIn& entry);

// The receiver of an accepted entry, with its jitter target for the engine rate.
VbanReceiver new_vban_receiver(const vindle_core::VbanIn& entry, std::optional<IpAddress> sender_filter,
                               RingProducer strip_ring, SharedStreamStats stats, std::uint32_t engine_rate);

}  // namespace vindle_io
