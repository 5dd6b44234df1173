#pragma once
// What the sound devices' callbacks do: a playback callback turns a bus ring into device
// frames at the device's rate and channel count; a capture callback turns device frames into
// a strip ring at the engine rate. Both wake the mixer thread when it waits for what they
// bring (a whole strip block, room in the bus ring). They take no lock and allocate nothing.
// The error callbacks report, one line on standard error, and tell the engine which device
// failed and whether the sound server itself went away, so that whoever watches the engine can
// open the device again when it is back, or start the engine again once the server is.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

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
  // Set when the device is opened again on the ring: until the mixer has filled the ring this far
  // (in floats), the device plays silence and reads nothing, so that it starts with the ring's
  // start fill in hand, as at an engine's start. 0 once it plays.
  std::size_t refill_to = 0;
};

struct CaptureState {
  std::uint16_t channels = 2;
  RingProducer strip;
  SharedMixerWake wake;
  InResampler resampler;
  std::size_t strip_index = 0;
  // Set when the device is opened again on the ring: this many floats of silence go into the
  // ring before its first frames, so that the strip starts with its start fill in hand, as at an
  // engine's start. 0 once done.
  std::size_t lead_in = 0;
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

// What an engine's device streams report when they fail: which device (the engine's index of
// it), why, and whether the sound server itself went away. Reported from the error callbacks (the
// sound system's threads), taken off the audio path by whoever watches the engine.
class StreamFailures {
 public:
  struct Failed {
    std::size_t device = 0;
    StreamFailure failure;
  };

  // Keeps the failure and tells the listener of it, on the reporting thread.
  void report(std::size_t device, const StreamFailure& failure);
  // The failures reported since the last take, in order.
  std::vector<Failed> take();
  // Tells listener of each failure reported from now on, and at once of those waiting (a failure
  // that comes meanwhile may be told twice). Replaces the listener before.
  void listen(std::function<void(const Failed&)> listener);
  // Once it returns, the listener has ended and runs no more: its owner may go.
  void stop_listening();

 private:
  std::mutex mutex_;
  std::vector<Failed> failed_;  // guarded by mutex_
  // Held while the listener runs or is replaced, never together with mutex_.
  std::mutex listener_mutex_;
  std::function<void(const Failed&)> listener_;  // guarded by listener_mutex_
};
using SharedStreamFailures = std::shared_ptr<StreamFailures>;

// The host callbacks that own their state for as long as the stream keeps them.
PlaybackCallback playback_callback(PlaybackState state);
CaptureCallback capture_callback(CaptureState state);
// The same on a state that outlives the stream, so that a later stream on the same device slot
// carries on from it. One stream at a time: the next is built once the last one is released.
PlaybackCallback playback_callback(std::shared_ptr<PlaybackState> state);
CaptureCallback capture_callback(std::shared_ptr<CaptureState> state);
// The error line, and the failure told to failures as the engine's device of that index.
StreamErrorCallback output_error_callback(SharedStreamFailures failures, std::size_t device);
StreamErrorCallback input_error_callback(SharedStreamFailures failures, std::size_t device);

}  // namespace vindle_io
