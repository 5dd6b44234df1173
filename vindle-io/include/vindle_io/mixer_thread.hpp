#pragma once
// The mixer thread "vindle-mixer", the clock of a running engine. Once per block of 256 frames
// it takes a block from every strip ring, meters it, runs the mixer DSP on the latest live
// graph, meters the buses, writes each bus ring and hands the block to every outgoing VBAN
// stream. It never touches a device: capture callbacks and VBAN receivers fill the strip rings,
// playback callbacks drain the bus rings.
//
// It is paced by its inputs: a block is made only when some strip ring holds one. Slower strips
// are waited for up to 20 ms and buses without room for 100 ms in which the inputs have brought
// 100 ms more; then the mix carries on without them (stalled strips play silence, skipped buses
// are not written) until they recover, so one dead device cannot stop the mix. Each episode is
// reported once on standard error. A slot whose device the engine knows to be lost is not waited
// for at all. A bus wait is timed by the inputs too, because a busy sound
// server can pause all its streams at once for longer than that: its outputs did not fail, and
// they drain again when it resumes.
//
// No input can make the mix run faster than real time: over any second the mixer makes at most
// 1.5 % more blocks than the engine rate gives (so that, timed by anyone else's clock, it stays
// within 2 %), and in the short run it keeps to that pace with a burst of at most 64 ms. Blocks
// that make up for a wait on the buses count as of the time they stand in for: a device paused
// the mix, and catching up on it is no input running fast. That
// follows a device whose clock runs a little fast and lets the mix catch up after a late input,
// a late turn or a device that took a large piece at once (a sound server back from a stall),
// yet an input that delivers faster (a sender whose clock runs fast, a burst, a flood) only
// overflows its own ring.
//
// It starts with its rings where their drift correction steers them: before the first block it
// waits (up to 100 ms) until every device strip ring holds its fill target, drops what a ring
// holds beyond it, and puts each device bus's target of silence in its ring. Otherwise the
// rings began wherever the streams' start order left them, some strips a few frames from empty
// and every bus nearly so, and took half a minute of resampling a little off pitch to reach
// their targets, a strip stall or a gap away from a late callback all that time. Audio that a
// device strip brings far later than its ring allows for is dropped, not played late.
//
// One turn of the loop is Mixer::turn, given the time. When a turn cannot make a block it says
// until when the thread may park and what it waits for; the thread parks until then or until
// the producer that brings the last of it wakes it (MixerWake), so it wakes about once or twice
// per block, never on a short timer, and the waits run on any clock a test moves.

#include <array>
#include <atomic>
#include <bitset>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

#include "vindle_core/dsp/mix_dsp.hpp"
#include "vindle_core/dsp/planes.hpp"
#include "vindle_core/graph.hpp"
#include "vindle_core/result.hpp"
#include "vindle_io/monotonic_clock.hpp"
#include "vindle_io/net/vban_sender.hpp"
#include "vindle_io/shared_mix.hpp"
#include "vindle_io/spsc_ring.hpp"
#include "vindle_io/wake_token.hpp"

namespace vindle_io {

using vindle_core::BUS_COUNT;
using vindle_core::STRIP_COUNT;

inline constexpr std::chrono::milliseconds STRIP_WAIT_LIMIT{20};
// Before the first block, how long a device strip is waited for to hold its start fill (20 ms):
// a device hands over its audio a cycle at a time, and two cycles of 10 or 21 ms (PipeWire's)
// take longer than the strip wait.
inline constexpr std::chrono::milliseconds START_FILL_WAIT_LIMIT{100};
// A device strip's ring holds its start fill (20 ms) on average, give or take a device's cycle
// and a block. Averaged over blocks beyond twice that, its audio came late (the device or the
// sound server back from a stall handed over what it owed at once, or played silence for it
// downstream) and the oldest is dropped down to the start fill: played, it would stay that late
// until the drift correction, at a pitch nobody hears, had taken it away over minutes.
inline constexpr double LATE_AUDIO_TARGETS = 2.0;
inline constexpr double LATE_AUDIO_SMOOTHING = 0.05;  // per block
inline constexpr std::chrono::milliseconds BUS_WAIT_LIMIT{100};
// With nothing to mix, the thread still looks again this often.
inline constexpr std::chrono::milliseconds MIXER_IDLE_PARK{100};
// The fastest the mix may run, as a share of the engine rate, and how far ahead of that pace it
// may get at once: enough to refill at once a bus ring that its device emptied in one go (the
// mixer fills a ring up to twice the 30 ms playback target).
inline constexpr double MIXER_RATE_HEADROOM = 1.015;
inline constexpr std::chrono::milliseconds MIXER_BURST{64};

// What the engine hands the mixer thread besides the live mix.
struct MixerIo {
  std::array<RingConsumer, STRIP_COUNT> strip_inputs;  // empty: the strip has no input
  std::array<RingProducer, BUS_COUNT> bus_outputs;     // empty: the bus has no device
  // Fill targets in 4-channel frames, for the buses that have an output ring.
  std::array<std::uint64_t, BUS_COUNT> bus_targets{};
  // Where the rings start, in their own frames: a device strip's capture fill target (0: a
  // network stream, which its receiver buffers), a device bus's playback fill target.
  std::array<std::uint64_t, STRIP_COUNT> strip_start_fills{};
  std::array<std::uint64_t, BUS_COUNT> bus_start_fills{};
  std::vector<VbanSender> senders;  // in vban_out order
};

// Where the stalled and not-draining lines go: standard error, or a test's collector. Called
// on the mixer thread, at most once per episode.
using MixerReport = std::function<void(std::string_view line)>;
void report_to_stderr(std::string_view line);

class Mixer {
 public:
  struct Turn {
    enum class Kind : std::uint8_t {
      Park,   // nothing to do yet: park until `until` or until woken, then turn again
      Block,  // a block was made: turn again at once
    };
    static constexpr Kind Park = Kind::Park;
    static constexpr Kind Block = Kind::Block;

    Kind kind = Kind::Park;
    Instant until{};      // Park: turn again by then at the latest
    WaitSet waiting = 0;  // Park: what a producer's wake ends the park for

    friend bool operator==(const Turn& turn, Kind kind) { return turn.kind == kind; }
  };

  Mixer(std::shared_ptr<SharedMix> mix, std::uint32_t rate, MixerIo io, MixerReport report = report_to_stderr);

  // One turn of the loop at the time now. Allocates nothing and takes no lock.
  Turn turn(Instant now);
  // Whether one member of a Park's wait set holds now (a strip's whole block, a bus's room).
  bool satisfied(WaitSet member) const;

  bool stalled(std::size_t strip) const { return stalled_[strip]; }
  bool skipped(std::size_t bus) const { return skipped_[bus]; }

 private:
  // Before the first block: parks while a device strip ring is short of its start fill (up to
  // START_FILL_WAIT_LIMIT), then brings every ring to its start fill. None once that is done.
  std::optional<Turn> start_rings(Instant now);
  // Reads away the oldest audio of a strip's ring beyond keep_frames.
  void drop_oldest(std::size_t strip, std::uint64_t keep_frames);
  // Once per block: a device strip whose ring holds more than LATE_AUDIO_TARGETS times its
  // start fill on average is cut back to its start fill.
  void drop_late_audio();
  bool short_of_start(std::size_t strip) const;
  // Whether the engine has lost the device of a slot (in the order of the peaks).
  bool device_lost(std::size_t slot) const;
  void make_block();
  void take_strips();
  void write_buses();
  void send_streams(const vindle_core::Graph& graph);
  void report_line(std::string_view format, std::string_view subject);
  // Whether a block made at now stays within the rate limit; if so, it is counted. Otherwise
  // the earliest time it will.
  std::optional<Instant> rate_limited_until(Instant now);
  // Whether the mix keeps waiting for the buses without room (none: false): until the bus wait
  // limit has passed and the inputs have brought that much audio since the wait began. Lowers
  // hold_until to the time of the next look.
  bool hold_for_buses(const std::bitset<BUS_COUNT>& waiting, Instant now, Instant& hold_until);

  std::shared_ptr<SharedMix> mix_;
  MixerIo io_;
  MixerReport report_;
  vindle_core::dsp::MixDsp dsp_;
  std::uint32_t rate_;

  vindle_core::dsp::StripPlanes strip_planes_{};
  vindle_core::dsp::BusPlanes bus_planes_{};
  std::array<float, STRIP_BLOCK_FLOATS> stereo_scratch_{};  // a strip's input block, then each bus's fold
  std::array<float, BUS_BLOCK_FLOATS> bus_scratch_{};
  std::array<vindle_core::dsp::Plane, 2> sender_planes_{};  // a strip-sourced stream's left and right
  vindle_core::dsp::Plane zero_plane_{};

  bool rings_started_ = false;
  std::array<double, STRIP_COUNT> strip_fill_avg_{};  // frames, averaged over blocks
  std::optional<Instant> start_wait_since_;
  std::bitset<STRIP_COUNT> stalled_;
  std::bitset<BUS_COUNT> skipped_;
  std::optional<Instant> strip_wait_since_;
  std::optional<Instant> bus_wait_since_;
  // What each strip's input had offered its ring when the bus wait began, in floats.
  std::array<std::size_t, STRIP_COUNT> bus_wait_offered_{};
  // The short-run limit as a virtual schedule: the time the next block is due if blocks came at
  // the fastest allowed pace; a block may run ahead of it by at most the burst tolerance.
  std::chrono::nanoseconds block_period_;
  std::chrono::nanoseconds burst_tolerance_;
  std::optional<Instant> next_block_due_;
  // The one-second limit: the times of the last blocks, as many as a second may hold, oldest at
  // the next write position.
  std::vector<Instant> recent_blocks_;
  std::size_t recent_next_ = 0;
  // The last wait on the buses that ended with room, as far as blocks made since have not made
  // up for it yet: they are counted at the times they stand in for, one block period apart.
  std::chrono::nanoseconds real_block_period_;
  Instant make_up_from_{};
  Instant make_up_until_{};
};

// Everything the mixer thread owns or shares.
struct MixerWork {
  std::shared_ptr<SharedMix> mix;
  std::shared_ptr<std::atomic<bool>> running;
  std::uint32_t rate = 48000;
  MixerIo io;
  SharedMixerWake wake;  // the thread parks on its token
};

// The thread's body: turns until running is false, parking as a turn says. On return the DSP
// state, the senders (sockets, statistics) and the ring ends are released.
void run_mixer(std::shared_ptr<SharedMix> mix, const std::atomic<bool>& running, std::uint32_t rate, MixerIo io,
               MixerWake& wake, const MonotonicClock& clock = steady_clock());

// Starts the thread "vindle-mixer" running run_mixer with denormals flushed and real-time
// scheduling asked for; failure: the system's text.
vindle_core::Result<std::thread> start_mixer_thread(MixerWork work);

}  // namespace vindle_io
