#include "vindle_io/device_streams.hpp"

#include <cmath>
#include <memory>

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
  update_fill_avg(state.resampler.fill_avg, state.bus.fill() / BUS_CHANNELS);
  const std::size_t frames = count / channels;
  for (std::size_t f = 0; f < frames; ++f) {
    const auto [p0, p1, p2, p3] = resample_out(state.resampler, state.bus);
    float* out = buffer + f * channels;
    for (std::size_t c = 0; c < channels; ++c) out[c] = 0.0f;
    switch (channels) {
      case 1:
        out[0] = (clip_add(p0, p2) + clip_add(p1, p3)) * 0.5f;
        break;
      case 4:
        out[0] = p0;
        out[1] = p1;
        out[2] = p2;
        out[3] = p3;
        break;
      case 6:
      case 8:
        out[0] = p0;
        out[1] = p1;
        out[4] = p2;
        out[5] = p3;
        break;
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
  update_fill_avg(state.resampler.fill_avg, state.strip.fill() / STRIP_CHANNELS);
  const std::size_t frames = count / channels;
  for (std::size_t f = 0; f < frames; ++f) {
    const float* in = buffer + f * channels;
    // One NaN from a device would otherwise stay in the strip's filter state for good.
    const float left = finite_or_zero(in[0]);
    const float right = channels == 1 ? left : finite_or_zero(in[1]);
    resample_in(state.resampler, left, right, state.strip);
  }
  if (state.wake && state.strip.fill() >= STRIP_BLOCK_FLOATS) state.wake->strip_ready(state.strip_index);
}

void report_output_error(const std::string& description) { fmt::print(stderr, "output error: {}\n", description); }

void report_input_error(const std::string& description) { fmt::print(stderr, "input error: {}\n", description); }

PlaybackCallback playback_callback(PlaybackState state) {
  auto owned = std::make_shared<PlaybackState>(std::move(state));
  return [owned](float* samples, std::size_t count) { on_playback(*owned, samples, count); };
}

CaptureCallback capture_callback(CaptureState state) {
  auto owned = std::make_shared<CaptureState>(std::move(state));
  return [owned](const float* samples, std::size_t count) { on_capture(*owned, samples, count); };
}

void ServerLoss::report(const std::string& reason) {
  std::function<void()> listener;
  {
    std::lock_guard hold(mutex_);
    if (reason_) return;
    reason_ = reason;
    listener = std::move(listener_);
  }
  if (listener) listener();
}

std::optional<std::string> ServerLoss::reason() const {
  std::lock_guard hold(mutex_);
  return reason_;
}

void ServerLoss::listen(std::function<void()> listener) {
  {
    std::lock_guard hold(mutex_);
    if (!reason_) {
      listener_ = std::move(listener);
      return;
    }
  }
  listener();
}

namespace {

StreamErrorCallback error_callback(void (*report_line)(const std::string&), SharedServerLoss loss) {
  return [report_line, loss = std::move(loss)](const StreamFailure& failure) {
    report_line(failure.description);
    if (failure.server_lost && loss) loss->report(failure.description);
  };
}

}  // namespace

StreamErrorCallback output_error_callback(SharedServerLoss loss) {
  return error_callback(report_output_error, std::move(loss));
}

StreamErrorCallback input_error_callback(SharedServerLoss loss) {
  return error_callback(report_input_error, std::move(loss));
}

}  // namespace vindle_io
