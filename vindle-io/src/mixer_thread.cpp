#include "vindle_io/mixer_thread.hpp"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <system_error>

#include <fmt/format.h>

#include "vindle_core/dsp/clip.hpp"
#include "vindle_core/dsp/denormals.hpp"
#include "vindle_core/dsp/routing.hpp"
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

std::chrono::nanoseconds fastest_block_period(std::uint32_t rate) {
  const double seconds = static_cast<double>(BLOCK_FRAMES) / (static_cast<double>(rate) * MIXER_RATE_HEADROOM);
  return std::chrono::nanoseconds(static_cast<std::int64_t>(seconds * 1e9));
}

}  // namespace

Mixer::Mixer(std::shared_ptr<SharedMix> mix, std::uint32_t rate, MixerIo io, MixerReport report)
    : mix_(std::move(mix)),
      io_(std::move(io)),
      report_(std::move(report)),
      dsp_(vindle_core::dsp::new_mix_dsp(rate)),
      block_period_(fastest_block_period(rate)),
      burst_tolerance_(
          std::chrono::duration_cast<std::chrono::nanoseconds>(block_period_ * (MIXER_BURST_BLOCKS - 1.0))) {}

bool Mixer::within_rate(Instant now) {
  if (next_block_due_ && now < *next_block_due_ - burst_tolerance_) return false;
  next_block_due_ = std::max(next_block_due_.value_or(now), now) + block_period_;
  return true;
}

Mixer::Turn Mixer::turn(Instant now) {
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
  if (!any_block) return Turn::Park;

  std::bitset<STRIP_COUNT> waiting_strips;
  std::bitset<BUS_COUNT> waiting_buses;
  for (std::size_t i = 0; i < STRIP_COUNT; ++i) waiting_strips[i] = io_.strip_inputs[i] && !stalled_[i] && !has_block(i);
  for (std::size_t b = 0; b < BUS_COUNT; ++b) waiting_buses[b] = !skipped_[b] && no_room(b);

  const auto hold = [now](bool waiting, std::optional<Instant>& since, std::chrono::milliseconds limit) {
    if (!waiting) {
      since.reset();
      return false;
    }
    if (!since) since = now;
    return now - *since < limit;
  };
  const bool strip_hold = hold(waiting_strips.any(), strip_wait_since_, STRIP_WAIT_LIMIT);
  const bool bus_hold = hold(waiting_buses.any(), bus_wait_since_, BUS_WAIT_LIMIT);
  if (strip_hold || bus_hold) return Turn::Park;
  // Not faster than real time, whatever the inputs deliver.
  if (!within_rate(now)) return Turn::Park;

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
  return Turn::Block;
}

void Mixer::report_line(std::string_view format, std::string_view subject) {
  // Formatted on the stack: the mixer thread allocates nothing, even here.
  std::array<char, 96> line;
  const auto written = fmt::format_to_n(line.data(), line.size(), fmt::runtime(format), subject);
  report_(std::string_view(line.data(), std::min(written.size, line.size())));
}

void Mixer::make_block() {
  {
    // Holders only assign or copy one whole plain Graph, so a poisoned lock still holds a whole one.
    auto live = mix_->graph.lock_ignoring_poison();
    graph_ = *live;
  }
  take_strips();
  vindle_core::dsp::process_block(dsp_, graph_, strip_planes_, bus_planes_);
  write_buses();
  send_streams();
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

void Mixer::send_streams() {
  for (VbanSender& sender : io_.senders) {
    if (sender.strip) {
      // The strip after its effects, with its fader and mute only: solo, position and routes
      // belong to the buses.
      const std::size_t s = *sender.strip;
      const vindle_core::Strip& strip = graph_.strips[s];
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

void run_mixer(std::shared_ptr<SharedMix> mix, const std::atomic<bool>& running, std::uint32_t rate, MixerIo io,
               WakeToken& wake, const MonotonicClock& clock) {
  // Large (the DSP state and the planes), so not on the thread's stack.
  auto mixer = std::make_unique<Mixer>(std::move(mix), rate, std::move(io));
  while (running.load(std::memory_order_acquire)) {
    if (mixer->turn(clock.now()) == Mixer::Turn::Park) wake.park_for(MIXER_PARK_SLICE);
  }
}

vindle_core::Result<std::thread> start_mixer_thread(MixerWork work) {
  try {
    return std::thread([work = std::move(work)]() mutable {
      name_this_thread("vindle-mixer");
      const vindle_core::dsp::DenormalsFlushed flushed;
      // A failure ends this thread only (the engine joins it like any other), never the process.
      try {
        run_mixer(std::move(work.mix), *work.running, work.rate, std::move(work.io), work.wake->token());
      } catch (const std::exception& error) {
        std::fprintf(stderr, "vindle-mixer failed: %s\n", error.what());
      }
    });
  } catch (const std::system_error& error) {
    return vindle_core::fail(error.what());
  }
}

}  // namespace vindle_io
