#include "vindle_io/mixer_thread.hpp"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <system_error>

#include <fmt/format.h>

#include "vindle_core/dsp/clip.hpp"
#include "vindle_core/dsp/denormals.hpp"
#include "vindle_core/dsp/routing.hpp"
#include "vindle_io/realtime.hpp"
#include "vindle_io/resampler.hpp"
#include "vindle_io/thread_name.hpp"

namespace vindle_io {

using vindle_core::dsp::BLOCK_FRAMES;
using vindle_core::dsp::PLANES_PER_BUS;
using vindle_core::dsp::PLANES_PER_STRIP;

void report_to_stderr(std::string_view line) {
  std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
}

namespace {

double fastest_blocks_per_second(std::uint32_t rate) {
  return static_cast<double>(rate) * MIXER_RATE_HEADROOM / static_cast<double>(BLOCK_FRAMES);
}

std::chrono::nanoseconds fastest_block_period(std::uint32_t rate) {
  return std::chrono::nanoseconds(static_cast<std::int64_t>(1e9 / fastest_blocks_per_second(rate)));
}

}  // namespace

Mixer::Mixer(std::shared_ptr<SharedMix> mix, std::uint32_t rate, MixerIo io, MixerReport report)
    : mix_(std::move(mix)),
      io_(std::move(io)),
      report_(std::move(report)),
      dsp_(rate),
      rate_(rate),
      block_period_(fastest_block_period(rate)),
      burst_tolerance_(MIXER_BURST),
      recent_blocks_(std::max<std::size_t>(1, static_cast<std::size_t>(fastest_blocks_per_second(rate)))),
      real_block_period_(static_cast<std::int64_t>(1e9 * static_cast<double>(BLOCK_FRAMES) / rate)) {}

std::optional<Instant> Mixer::rate_limited_until(Instant now) {
  Instant allowed = now;
  if (next_block_due_) allowed = std::max(allowed, *next_block_due_ - burst_tolerance_);
  // A second's worth of blocks already made within the last second (unset: not made yet).
  const Instant oldest = recent_blocks_[recent_next_];
  if (oldest != Instant{}) allowed = std::max(allowed, oldest + std::chrono::seconds(1));
  if (allowed > now) return allowed;
  next_block_due_ = std::max(next_block_due_.value_or(now), now) + block_period_;
  // A block that makes up for a wait on the buses counts as of the time it stands in for, so the
  // catch-up after a device's stall does not hold the mix back a second later.
  Instant counted_at = now;
  if (now - make_up_from_ > std::chrono::seconds(1)) make_up_from_ = make_up_until_;  // too old to matter
  if (make_up_from_ + real_block_period_ <= make_up_until_) {
    counted_at = make_up_from_;
    make_up_from_ += real_block_period_;
  }
  recent_blocks_[recent_next_] = counted_at;
  recent_next_ = (recent_next_ + 1) % recent_blocks_.size();
  return std::nullopt;
}

bool Mixer::satisfied(WaitSet member) const {
  for (std::size_t i = 0; i < STRIP_COUNT; ++i) {
    if (member != strip_bit(i)) continue;
    if (!rings_started_) return !short_of_start(i);
    return io_.strip_inputs[i] && io_.strip_inputs[i].fill() >= STRIP_BLOCK_FLOATS;
  }
  for (std::size_t b = 0; b < BUS_COUNT; ++b) {
    if (member == bus_bit(b)) {
      return io_.bus_outputs[b] && io_.bus_outputs[b].fill() < io_.bus_targets[b] * BUS_CHANNELS;
    }
  }
  return false;
}

bool Mixer::short_of_start(std::size_t strip) const {
  return io_.strip_inputs[strip] && !device_lost(strip) &&
         io_.strip_inputs[strip].fill() < io_.strip_start_fills[strip] * STRIP_CHANNELS;
}

bool Mixer::device_lost(std::size_t slot) const { return mix_->device_lost[slot].load(std::memory_order_relaxed); }

std::optional<Mixer::Turn> Mixer::start_rings(Instant now) {
  WaitSet short_of = 0;
  for (std::size_t i = 0; i < STRIP_COUNT; ++i) {
    if (short_of_start(i)) short_of |= strip_bit(i);
  }
  if (short_of != 0) {
    if (!start_wait_since_) start_wait_since_ = now;
    const Instant wait_ends = *start_wait_since_ + START_FILL_WAIT_LIMIT;
    if (now < wait_ends) return Turn{Turn::Park, wait_ends, short_of};
  }
  for (std::size_t i = 0; i < STRIP_COUNT; ++i) {
    // The oldest go: what stays is the latest start fill.
    if (io_.strip_inputs[i] && io_.strip_start_fills[i] != 0) drop_oldest(i, io_.strip_start_fills[i]);
    strip_fill_avg_[i] = static_cast<double>(io_.strip_start_fills[i]);
  }
  bus_scratch_.fill(0.0f);
  for (std::size_t b = 0; b < BUS_COUNT; ++b) {
    if (!io_.bus_outputs[b]) continue;
    RingProducer& ring = io_.bus_outputs[b];
    const std::size_t wanted = io_.bus_start_fills[b] * BUS_CHANNELS;
    for (std::size_t fill = ring.fill(); fill < wanted;) {
      const std::size_t written = ring.write(bus_scratch_.data(), std::min(wanted - fill, bus_scratch_.size()));
      if (written == 0) break;
      fill += written;
    }
  }
  rings_started_ = true;
  return std::nullopt;
}

void Mixer::drop_oldest(std::size_t strip, std::uint64_t keep_frames) {
  RingConsumer& ring = io_.strip_inputs[strip];
  const std::size_t keep = keep_frames * STRIP_CHANNELS;
  for (std::size_t fill = ring.fill(); fill > keep;) {
    const std::size_t dropped = ring.read(stereo_scratch_.data(), std::min(fill - keep, stereo_scratch_.size()));
    if (dropped == 0) break;
    fill -= dropped;
  }
}

void Mixer::drop_late_audio() {
  for (std::size_t i = 0; i < STRIP_COUNT; ++i) {
    const auto target = static_cast<double>(io_.strip_start_fills[i]);
    if (!io_.strip_inputs[i] || target == 0.0) continue;
    const auto fill = static_cast<double>(io_.strip_inputs[i].fill() / STRIP_CHANNELS);
    double& average = strip_fill_avg_[i];
    average += (fill - average) * LATE_AUDIO_SMOOTHING;
    if (average > LATE_AUDIO_TARGETS * target) {
      drop_oldest(i, io_.strip_start_fills[i]);
      average = target;
    }
  }
}

Mixer::Turn Mixer::turn(Instant now) {
  if (!rings_started_) {
    if (auto parked = start_rings(now)) return *parked;
  }
  // One look at every ring per turn, so the steps below agree with each other.
  std::array<std::size_t, STRIP_COUNT> strip_fill{};
  std::array<std::size_t, BUS_COUNT> bus_fill{};
  for (std::size_t i = 0; i < STRIP_COUNT; ++i) {
    if (io_.strip_inputs[i]) strip_fill[i] = io_.strip_inputs[i].fill();
  }
  for (std::size_t b = 0; b < BUS_COUNT; ++b) {
    if (io_.bus_outputs[b]) bus_fill[b] = io_.bus_outputs[b].fill();
  }
  const auto has_block = [&](std::size_t i) { return io_.strip_inputs[i] && strip_fill[i] >= STRIP_BLOCK_FLOATS; };
  const auto no_room = [&](std::size_t b) {
    return io_.bus_outputs[b] && bus_fill[b] >= io_.bus_targets[b] * BUS_CHANNELS;
  };

  // Latches end as soon as their ring recovers.
  bool any_block = false;
  for (std::size_t i = 0; i < STRIP_COUNT; ++i) {
    if (has_block(i)) {
      stalled_[i] = false;
      any_block = true;
    }
  }
  for (std::size_t b = 0; b < BUS_COUNT; ++b) {
    if (io_.bus_outputs[b] && !no_room(b)) skipped_[b] = false;
  }
  // Paced by the inputs: nothing to mix until some strip holds a whole block.
  if (!any_block) {
    WaitSet any_strip = WAIT_FOR_ANY;
    for (std::size_t i = 0; i < STRIP_COUNT; ++i) {
      if (io_.strip_inputs[i]) any_strip |= strip_bit(i);
    }
    return Turn{Turn::Park, now + MIXER_IDLE_PARK, any_strip};
  }

  std::bitset<STRIP_COUNT> waiting_strips;
  std::bitset<BUS_COUNT> waiting_buses;
  // A slot whose device is lost is not waited for: it would only hold up the others.
  for (std::size_t i = 0; i < STRIP_COUNT; ++i) {
    waiting_strips[i] = io_.strip_inputs[i] && !stalled_[i] && !has_block(i) && !device_lost(i);
  }
  for (std::size_t b = 0; b < BUS_COUNT; ++b) {
    waiting_buses[b] = !skipped_[b] && no_room(b) && !device_lost(STRIP_COUNT + b);
  }

  // A hold lasts until its limit runs out, or until what it waits for arrives.
  Instant hold_until = Instant::max();
  const auto hold = [&](bool waiting, std::optional<Instant>& since, std::chrono::milliseconds limit) {
    if (!waiting) {
      since.reset();
      return false;
    }
    if (!since) since = now;
    if (now - *since >= limit) return false;
    hold_until = std::min(hold_until, *since + limit);
    return true;
  };
  const bool strip_hold = hold(waiting_strips.any(), strip_wait_since_, STRIP_WAIT_LIMIT);
  const bool bus_hold = hold_for_buses(waiting_buses, now, hold_until);
  if (strip_hold || bus_hold) {
    WaitSet awaited = 0;
    for (std::size_t i = 0; i < STRIP_COUNT; ++i) {
      if (waiting_strips[i]) awaited |= strip_bit(i);
    }
    for (std::size_t b = 0; b < BUS_COUNT; ++b) {
      if (waiting_buses[b]) awaited |= bus_bit(b);
    }
    return Turn{Turn::Park, hold_until, awaited};
  }
  // Not faster than real time, whatever the inputs deliver.
  if (const auto limited = rate_limited_until(now)) return Turn{Turn::Park, *limited, 0};

  // Waited long enough: carry on without them, once per episode.
  for (std::size_t i = 0; i < STRIP_COUNT; ++i) {
    if (!waiting_strips[i]) continue;
    stalled_[i] = true;
    char number[4];
    const auto written = fmt::format_to_n(number, sizeof number, "{}", i + 1);
    report_line("strip {} stalled: playing silence until it recovers", std::string_view(number, written.size));
  }
  for (std::size_t b = 0; b < BUS_COUNT; ++b) {
    if (!waiting_buses[b]) continue;
    skipped_[b] = true;
    report_line("bus {} not draining: skipping it until it does", vindle_core::bus_label(b));
  }
  strip_wait_since_.reset();
  bus_wait_since_.reset();

  make_block();
  return Turn{Turn::Block};
}

bool Mixer::hold_for_buses(const std::bitset<BUS_COUNT>& waiting, Instant now, Instant& hold_until) {
  if (waiting.none()) {
    // Room again: the blocks not made meanwhile may be made up.
    if (bus_wait_since_ && make_up_from_ + real_block_period_ <= make_up_until_) {
      make_up_until_ += now - *bus_wait_since_;  // still making up for an earlier wait
    } else if (bus_wait_since_) {
      make_up_from_ = *bus_wait_since_;
      make_up_until_ = now;
    }
    bus_wait_since_.reset();
    return false;
  }
  if (!bus_wait_since_) {
    bus_wait_since_ = now;
    for (std::size_t i = 0; i < STRIP_COUNT; ++i) {
      if (io_.strip_inputs[i]) bus_wait_offered_[i] = io_.strip_inputs[i].offered();
    }
  }
  // The wait is timed by the wall clock and by the inputs, by what the fastest of them has
  // brought since it began (kept or, its ring full, dropped); the slower of the two counts. A
  // sound server that pauses every stream at once pauses the inputs' clock too, and a bus that
  // plays again afterwards was never at fault; input that comes in a burst after a stall of the
  // whole machine does not end the wait before its time either.
  std::size_t floats = 0;
  for (std::size_t i = 0; i < STRIP_COUNT; ++i) {
    if (io_.strip_inputs[i]) floats = std::max(floats, io_.strip_inputs[i].offered() - bus_wait_offered_[i]);
  }
  const auto brought = std::chrono::nanoseconds(
      static_cast<std::int64_t>(static_cast<double>(floats / STRIP_CHANNELS) * 1e9 / rate_));
  const auto waited = std::min<std::chrono::nanoseconds>(brought, now - *bus_wait_since_);
  if (waited >= BUS_WAIT_LIMIT) return false;
  // Look again when both could have run out, if the inputs keep to real time.
  hold_until = std::min(hold_until, now + (BUS_WAIT_LIMIT - waited));
  return true;
}

void Mixer::report_line(std::string_view format, std::string_view subject) {
  // Formatted on the stack: the mixer thread allocates nothing, even here.
  std::array<char, 96> line;
  const auto written = fmt::format_to_n(line.data(), line.size(), fmt::runtime(format), subject);
  report_(std::string_view(line.data(), std::min(written.size, line.size())));
}

void Mixer::make_block() {
  drop_late_audio();
  // The latest graph, without a lock; it stays as it is for the whole block.
  const vindle_core::Graph& graph = mix_->mixer_graph.latest();
  take_strips();
  dsp_.process(graph, strip_planes_, bus_planes_);
  write_buses();
  send_streams(graph);
}

void Mixer::take_strips() {
  for (std::size_t i = 0; i < STRIP_COUNT; ++i) {
    std::size_t frames = 0;
    if (io_.strip_inputs[i] && !stalled_[i]) {
      frames = io_.strip_inputs[i].read(stereo_scratch_.data(), STRIP_BLOCK_FLOATS) / 2;
    }
    auto& left = strip_planes_[PLANES_PER_STRIP * i];
    auto& right = strip_planes_[PLANES_PER_STRIP * i + 1];
    for (std::size_t j = 0; j < frames; ++j) {
      left[j] = stereo_scratch_[2 * j];
      right[j] = stereo_scratch_[2 * j + 1];
    }
    for (std::size_t j = frames; j < BLOCK_FRAMES; ++j) {
      left[j] = 0.0f;
      right[j] = 0.0f;
    }
    // The input before any processing, gain or mute.
    raise_peak(*mix_, i, std::max(vindle_core::dsp::peak_of(left), vindle_core::dsp::peak_of(right)));
  }
}

void Mixer::write_buses() {
  for (std::size_t b = 0; b < BUS_COUNT; ++b) {
    const auto& front_left = bus_planes_[PLANES_PER_BUS * b];
    const auto& front_right = bus_planes_[PLANES_PER_BUS * b + 1];
    const auto& rear_left = bus_planes_[PLANES_PER_BUS * b + 2];
    const auto& rear_right = bus_planes_[PLANES_PER_BUS * b + 3];
    // The level of the bus as a stereo device plays it.
    vindle_core::fold_to_stereo(front_left.data(), front_right.data(), rear_left.data(), rear_right.data(),
                                BLOCK_FRAMES, stereo_scratch_.data());
    raise_peak(*mix_, STRIP_COUNT + b, vindle_core::dsp::peak_of(stereo_scratch_));

    if (!io_.bus_outputs[b] || skipped_[b]) continue;
    for (std::size_t j = 0; j < BLOCK_FRAMES; ++j) {
      float* frame = bus_scratch_.data() + BUS_CHANNELS * j;
      frame[0] = front_left[j];
      frame[1] = front_right[j];
      frame[2] = rear_left[j];
      frame[3] = rear_right[j];
    }
    io_.bus_outputs[b].write(bus_scratch_.data(), BUS_BLOCK_FLOATS);  // what does not fit is dropped
  }
}

void Mixer::send_streams(const vindle_core::Graph& graph) {
  for (VbanSender& sender : io_.senders) {
    if (sender.strip) {
      // The strip after its effects, with its fader and mute only: solo, position and routes
      // belong to the buses.
      const std::size_t s = *sender.strip;
      const vindle_core::Strip& strip = graph.strips[s];
      const float gain = strip.mute ? 0.0f : strip.gain;
      for (std::size_t c = 0; c < PLANES_PER_STRIP; ++c) {
        const auto& source = strip_planes_[PLANES_PER_STRIP * s + c];
        for (std::size_t j = 0; j < BLOCK_FRAMES; ++j) sender_planes_[c][j] = source[j] * gain;
      }
      send_vban_block(sender, {sender_planes_[0].data(), sender_planes_[1].data(), zero_plane_.data(),
                               zero_plane_.data()});
    } else {
      const std::size_t first = PLANES_PER_BUS * sender.bus;
      send_vban_block(sender, {bus_planes_[first].data(), bus_planes_[first + 1].data(),
                               bus_planes_[first + 2].data(), bus_planes_[first + 3].data()});
    }
  }
}

namespace {

// Parks until the turn's time, or until a producer brings the last of what it waits for. What
// arrived between the turn's look at the rings and the wait being posted is found here.
void park(const Mixer& mixer, const Mixer::Turn& turn, MixerWake& wake, const MonotonicClock& clock) {
  wake.expect(turn.waiting);
  bool over = false;
  for (std::size_t bit = 0; bit < 16 && !over; ++bit) {
    const WaitSet member = WaitSet{1} << bit;
    if ((turn.waiting & member) && mixer.satisfied(member)) over = wake.settle(member);
  }
  if (!over) {
    const Instant now = clock.now();
    if (turn.until > now) wake.token().park_for(turn.until - now);
  }
  wake.expect(0);
}

}  // namespace

void run_mixer(std::shared_ptr<SharedMix> mix, const std::atomic<bool>& running, std::uint32_t rate, MixerIo io,
               MixerWake& wake, const MonotonicClock& clock) {
  // Large (the DSP state and the planes), so not on the thread's stack.
  auto mixer = std::make_unique<Mixer>(std::move(mix), rate, std::move(io));
  while (running.load(std::memory_order_acquire)) {
    const Mixer::Turn turn = mixer->turn(clock.now());
    if (turn == Mixer::Turn::Block) continue;
    park(*mixer, turn, wake, clock);
  }
}

vindle_core::Result<std::thread> start_mixer_thread(MixerWork work) {
  try {
    return std::thread([work = std::move(work)]() mutable {
      name_this_thread("vindle-mixer");
      ask_for_realtime();
      const vindle_core::dsp::DenormalsFlushed flushed;
      // A failure ends this thread only (the engine joins it like any other), never the process.
      try {
        run_mixer(std::move(work.mix), *work.running, work.rate, std::move(work.io), *work.wake);
      } catch (const std::exception& error) {
        std::fprintf(stderr, "vindle-mixer failed: %s\n", error.what());
      }
    });
  } catch (const std::system_error& error) {
    return vindle_core::fail(error.what());
  }
}

}  // namespace vindle_io
