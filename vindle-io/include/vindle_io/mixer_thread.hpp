#pragma once
// The mixer thread "vindle-mixer", the clock of a running engine. Once per block of 256 frames
// it takes a block from every strip ring, meters it, runs the mixer DSP on a copy of the live
// graph, meters the buses, writes each bus ring and hands the block to every outgoing VBAN
// stream. It never touches a device: capture callbacks and VBAN receivers fill the strip rings,
// playback callbacks drain the bus rings.
//
// It is paced by its inputs: a block is made only when some strip ring holds one. Slower strips
// are waited for up to 20 ms and buses without room up to 100 ms; then the mix carries on
// without them (stalled strips play silence, skipped buses are not written) until they recover,
// so one dead device cannot stop the mix. Each episode is reported once on standard error.
//
// No input can make the mix run faster than real time: blocks are made at most 1 % faster than
// the engine rate gives (enough to follow a device whose clock runs a little fast), with a burst
// of at most one and a half blocks, so over any second at most 2 % more. An input that delivers
// faster (a sender whose clock runs fast, a burst, a flood) overflows its own ring instead.
//
// One turn of the loop is Mixer::turn, given the time; the thread only parks (2 ms at most, or
// until a producer wakes it) when a turn asks it to, so the waits run on any clock a test moves.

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

inline constexpr std::size_t STRIP_BLOCK_FLOATS = 2 * vindle_core::dsp::BLOCK_FRAMES;  // stereo
inline constexpr std::size_t BUS_BLOCK_FLOATS = 4 * vindle_core::dsp::BLOCK_FRAMES;    // FL FR RL RR
inline constexpr std::chrono::milliseconds STRIP_WAIT_LIMIT{20};
inline constexpr std::chrono::milliseconds BUS_WAIT_LIMIT{100};
inline constexpr std::chrono::milliseconds MIXER_PARK_SLICE{2};
// The fastest the mix may run, as a share of the engine rate, and the burst it may make at once.
inline constexpr double MIXER_RATE_HEADROOM = 1.01;
inline constexpr double MIXER_BURST_BLOCKS = 1.5;

// What the engine hands the mixer thread besides the live mix.
struct MixerIo {
  std::array<RingConsumer, STRIP_COUNT> strip_inputs;  // empty: the strip has no input
  std::array<RingProducer, BUS_COUNT> bus_outputs;     // empty: the bus has no device
  // Fill targets in 4-channel frames, for the buses that have an output ring.
  std::array<std::uint64_t, BUS_COUNT> bus_targets{};
  std::vector<VbanSender> senders;  // in vban_out order
};

// Where the stalled and not-draining lines go: standard error, or a test's collector. Called
// on the mixer thread, at most once per episode.
using MixerReport = std::function<void(std::string_view line)>;
void report_to_stderr(std::string_view line);

class Mixer {
 public:
  enum class Turn : std::uint8_t {
    Park,   // nothing to do yet: park one slice (or until woken) and turn again
    Block,  // a block was made: turn again at once
  };

  Mixer(std::shared_ptr<SharedMix> mix, std::uint32_t rate, MixerIo io, MixerReport report = report_to_stderr);

  // One turn of the loop at the time now. Allocates nothing; the only lock is the graph copy.
  Turn turn(Instant now);

  bool stalled(std::size_t strip) const { return stalled_[strip]; }
  bool skipped(std::size_t bus) const { return skipped_[bus]; }

 private:
  void make_block();
  void take_strips();
  void write_buses();
  void send_streams();
  void report_line(std::string_view format, std::string_view subject);
  // Whether a block made at now stays within the rate limit; if so, it is counted.
  bool within_rate(Instant now);

  std::shared_ptr<SharedMix> mix_;
  MixerIo io_;
  MixerReport report_;
  vindle_core::dsp::MixDsp dsp_;
  vindle_core::Graph graph_;  // this block's copy of the live graph

  vindle_core::dsp::StripPlanes strip_planes_{};
  vindle_core::dsp::BusPlanes bus_planes_{};
  std::array<float, STRIP_BLOCK_FLOATS> stereo_scratch_{};  // a strip's input block, then each bus's fold
  std::array<float, BUS_BLOCK_FLOATS> bus_scratch_{};
  std::array<vindle_core::dsp::Plane, 2> sender_planes_{};  // a strip-sourced stream's left and right
  vindle_core::dsp::Plane zero_plane_{};

  std::bitset<STRIP_COUNT> stalled_;
  std::bitset<BUS_COUNT> skipped_;
  std::optional<Instant> strip_wait_since_;
  std::optional<Instant> bus_wait_since_;
  // The rate limit as a virtual schedule: the time the next block is due if blocks came at the
  // fastest allowed pace; a block may run ahead of it by at most the burst tolerance.
  std::chrono::nanoseconds block_period_;
  std::chrono::nanoseconds burst_tolerance_;
  std::optional<Instant> next_block_due_;
};

// Everything the mixer thread owns or shares.
struct MixerWork {
  std::shared_ptr<SharedMix> mix;
  std::shared_ptr<std::atomic<bool>> running;
  std::uint32_t rate = 48000;
  MixerIo io;
  SharedMixerWake wake;  // the thread parks on its token
};

// The thread's body: turns until running is false, parking on the wake token when a turn says
// so. On return the DSP state, the senders (sockets, statistics) and the ring ends are released.
void run_mixer(std::shared_ptr<SharedMix> mix, const std::atomic<bool>& running, std::uint32_t rate, MixerIo io,
               WakeToken& wake, const MonotonicClock& clock = steady_clock());

// Starts the thread "vindle-mixer" running run_mixer with denormals flushed; failure: the
// system's text.
vindle_core::Result<std::thread> start_mixer_thread(MixerWork work);

}  // namespace vindle_io
