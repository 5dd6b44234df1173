/*
 * Carries samples between device callbacks and the engine's buffers, and stream errors back to the
 * engine. Playback reads bus frames through a resampler and spreads them over the device's
 * channels, while capture resamples device input into a strip. Both notify the wake object, if
 * there is one, when a bus has room or a strip holds a block. Errors are printed and, given a
 * StreamFailures, stored there for take() and passed to its listener.
 */
#include "vindle_io/device_streams.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <utility>

#include <fmt/format.h>

#include "vindle_core/dsp/clip.hpp"

namespace vindle_io {

using vindle_core::clip_add;

namespace {


float finite_or_zero(float sample) { return std::isfinite(sample) ? sample : 0.0f; }

}  // namespace

void on_playback(PlaybackState& state, float* buffer, std::size_t count) {
  const std::size_t channels = state.channels;
  if (channels == 0) return;
  const std::size_t frames = count / channels;
  // While refill_to is set, the device gets silence and the bus is asked for more until it holds
  // that many floats. Clearing it ends the wait, so a low fill later on does not bring the silence
  // back.
  if (state.refill_to > 0) {
    if (state.bus.fill() < state.refill_to) {
      std::fill(buffer, buffer + frames * channels, 0.0f);
      if (state.wake) state.wake->bus_room(state.bus_index);
      return;
    }
    state.refill_to = 0;
  }
  // fill() counts floats, so dividing by the channel count gives frames. The average is updated
  // once per callback, before this callback's reads lower the fill.
  update_fill_avg(state.resampler.fill_avg, state.bus.fill() / BUS_CHANNELS);
  for (std::size_t f = 0; f < frames; ++f) {
    const auto [p0, p1, p2, p3] = resample_out(state.resampler, state.bus);
    float* out = buffer + f * channels;
    // Clears the channels that the cases below do not write, as the device's buffer may hold
    // anything.
    for (std::size_t c = 0; c < channels; ++c) out[c] = 0.0f;
    switch (channels) {
      case 1:
        // Gives the mean of the left and right that a stereo device would get: 0.2, 0.4, 0.2 and
        // 0.0 make (0.4 + 0.4) * 0.5 = 0.4.
        out[0] = (clip_add(p0, p2) + clip_add(p1, p3)) * 0.5f;
        break;
      case 4:
        out[0] = p0;
        out[1] = p1;
        out[2] = p2;
        out[3] = p3;
        break;
      // The second pair goes to channels 4 and 5. Channels 2 and 3, centre and low frequency in
      // the usual surround order, stay silent.
      case 6:
      case 8:
        out[0] = p0;
        out[1] = p1;
        out[4] = p2;
        out[5] = p3;
        break;
      // Takes at least two channels, since 0 returned early and 1 has its own case, so out[1]
      // exists.
      default:
        out[0] = clip_add(p0, p2);
        out[1] = clip_add(p1, p3);
        break;
    }
  }
  if (state.wake && state.bus.fill() < state.room_below) state.wake->bus_room(state.bus_index);
}

void on_capture(CaptureState& state, const float* buffer, std::size_t count) {
  const std::size_t channels = state.channels;
  if (channels == 0) return;
  // Puts silence ahead of the first samples, at most one block per write. If the strip fills up,
  // the rest is dropped by the reset below, so it cannot land in the middle of later audio.
  if (state.lead_in > 0) {
    static constexpr std::array<float, STRIP_BLOCK_FLOATS> silence{};
    while (state.lead_in > 0) {
      const std::size_t written = state.strip.write(silence.data(), std::min(state.lead_in, silence.size()));
      if (written == 0) break;
      state.lead_in -= written;
    }
    state.lead_in = 0;
  }
  update_fill_avg(state.resampler.fill_avg, state.strip.fill() / STRIP_CHANNELS);
  const std::size_t frames = count / channels;
  for (std::size_t f = 0; f < frames; ++f) {
    const float* in = buffer + f * channels;
    // One NaN from a device would otherwise stay in the strip's filter state for good.
    const float left = finite_or_zero(in[0]);
    // A mono device feeds both sides, and channels past the second are ignored.
    const float right = channels == 1 ? left : finite_or_zero(in[1]);
    resample_in(state.resampler, left, right, state.strip);
  }
  if (state.wake && state.strip.fill() >= STRIP_BLOCK_FLOATS) state.wake->strip_ready(state.strip_index);
}

void report_output_error(const std::string& description) { fmt::print(stderr, "output error: {}\n", description); }

void report_input_error(const std::string& description) { fmt::print(stderr, "input error: {}\n", description); }

PlaybackCallback playback_callback(PlaybackState state) {
  return playback_callback(std::make_shared<PlaybackState>(std::move(state)));
}

CaptureCallback capture_callback(CaptureState state) {
  return capture_callback(std::make_shared<CaptureState>(std::move(state)));
}

// Copies of the callback share this one state and keep it alive, and a caller may hold on to it as
// well.
PlaybackCallback playback_callback(std::shared_ptr<PlaybackState> state) {
  return [state = std::move(state)](float* samples, std::size_t count) { on_playback(*state, samples, count); };
}

CaptureCallback capture_callback(std::shared_ptr<CaptureState> state) {
  return [state = std::move(state)](const float* samples, std::size_t count) { on_capture(*state, samples, count); };
}

void StreamFailures::report(std::size_t device, const StreamFailure& failure) {
  const Failed failed{device, failure};
  {
    std::lock_guard hold(mutex_);
    failed_.push_back(failed);
  }
  // Taken only after mutex_ is released, so a listener may call take(). It must not call listen(),
  // stop_listening() or report(), which need the lock held around it.
  std::lock_guard listening(listener_mutex_);
  if (listener_) listener_(failed);
}

std::vector<StreamFailures::Failed> StreamFailures::take() {
  std::lock_guard hold(mutex_);
  return std::exchange(failed_, {});
}

void StreamFailures::listen(std::function<void(const Failed&)> listener) {
  std::vector<Failed> waiting;
  {
    std::lock_guard hold(mutex_);
    // Copied rather than taken: the new listener hears of the earlier failures, and take() still
    // returns them.
    waiting = failed_;
  }
  std::lock_guard listening(listener_mutex_);
  listener_ = std::move(listener);
  if (!listener_) return;
  for (const Failed& failed : waiting) listener_(failed);
}

// Waits for a listener call in progress, so what the listener refers to may be destroyed once this
// returns.
void StreamFailures::stop_listening() {
  std::lock_guard listening(listener_mutex_);
  listener_ = nullptr;
}

namespace {

StreamErrorCallback error_callback(void (*report_line)(const std::string&), SharedStreamFailures failures,
                                   std::size_t device) {
  return [report_line, failures = std::move(failures), device](const StreamFailure& failure) {
    report_line(failure.description);
    // Without a StreamFailures the error is only printed.
    if (failures) failures->report(device, failure);
  };
}

}  // namespace

StreamErrorCallback output_error_callback(SharedStreamFailures failures, std::size_t device) {
  return error_callback(report_output_error, std::move(failures), device);
}

StreamErrorCallback input_error_callback(SharedStreamFailures failures, std::size_t device) {
  return error_callback(report_input_error, std::move(failures), device);
}

}  // namespace vindle_io
