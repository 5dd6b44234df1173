#pragma once
// What the sound devices' callbacks do: a playback callback turns a bus ring into device
// frames at the device's rate and channel count; a capture callback turns device frames into
// a strip ring at the engine rate. Both wake the mixer thread when it waits for what they
// bring (a whole strip block, room in the bus ring). They take no lock and allocate nothing.
// The error callbacks report, one line on standard error, and tell the engine when the sound
// server itself went away, so that it can start again once the server is back.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "vindle_io/audio_host.hpp"
#include "vindle_io/resampler.hpp"
#include "vindle_io/spsc_ring.hpp"
#include "vindle_io/wake_token.hpp"

namespace vindle_io {

struct PlaybackState {
  std::uint16_t channels = 2;  // the device's
  RingConsumer bus;
  SharedMixerWake wake;  // may be null: wakes nobody
  OutResampler resampler;
  std::size_t bus_index = 0;
  // The mixer waits for room below this fill (its target in floats); 0: it never waits.
  std::size_t room_below = 0;
};

struct CaptureState {
  std::uint16_t channels = 2;
  RingProducer strip;
  SharedMixerWake wake;
  InResampler resampler;
  std::size_t strip_index = 0;
};

// Fills every whole frame of an interleaved device buffer of count samples; a partial frame at
// the end is left untouched. Channel mapping by the device's channel count:
//   1: the average of the two folded channels; 4: FL FR RL RR; 6 or 8: FL FR at 0/1, RL RR at
//   4/5; any other count: the stereo fold on 0/1. Every other sample is 0.
void on_playback(PlaybackState& state, float* buffer, std::size_t count);
// Consumes every whole frame of an interleaved device buffer: a mono device feeds both sides,
// otherwise the first two samples are left and right. Samples that are not finite become 0.
void on_capture(CaptureState& state, const float* buffer, std::size_t count);

// "output error: {}" and "input error: {}", one line each on standard error.
void report_output_error(const std::string& description);
void report_input_error(const std::string& description);

// The first loss of the sound server that an engine's streams report. Reported from the error
// callbacks (the sound system's threads, once per failed stream), listened to off the audio path.
class ServerLoss {
 public:
  // The first reason is kept; the listener runs at the first report.
  void report(const std::string& reason);
  std::optional<std::string> reason() const;
  // Runs the listener once: at the first report, or at once when one came before.
  void listen(std::function<void()> listener);

 private:
  mutable std::mutex mutex_;
  std::optional<std::string> reason_;  // guarded by mutex_
  std::function<void()> listener_;     // guarded by mutex_
};
using SharedServerLoss = std::shared_ptr<ServerLoss>;

// The host callbacks that own their state for as long as the stream keeps them.
PlaybackCallback playback_callback(PlaybackState state);
CaptureCallback capture_callback(CaptureState state);
// The error line, and a loss of the server told to loss.
StreamErrorCallback output_error_callback(SharedServerLoss loss);
StreamErrorCallback input_error_callback(SharedServerLoss loss);

}  // namespace vindle_io
