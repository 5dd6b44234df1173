#include "pulse_stream.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#include <fmt/format.h>
#include <pulse/introspect.h>
#include <pulse/stream.h>

#include "../staged_capture.hpp"
#include "../stream_identity.hpp"
#include "vindle_io/audio_host/pulse_buffering.hpp"
#include "vindle_io/audio_host/pulse_connection.hpp"

namespace vindle_io::pulse {

using vindle_core::fail;
using vindle_core::Result;

namespace {

class Stream : public AudioStream {
 public:
  Stream(std::shared_ptr<Connection> connection, Direction direction, StreamSpec spec, PlaybackCallback playback,
         CaptureCallback capture, StreamErrorCallback error)
      : connection_(std::move(connection)),
        direction_(direction),
        frame_bytes_(std::size_t{spec.channels} * sizeof(float)),
        playback_(std::move(playback)),
        capture_(std::move(capture), frame_bytes_),
        error_(std::move(error)) {}

  ~Stream() override {
    if (stream_) {
      Connection::Lock hold(*connection_);
      pa_stream_set_state_callback(stream_, nullptr, nullptr);
      pa_stream_set_write_callback(stream_, nullptr, nullptr);
      pa_stream_set_read_callback(stream_, nullptr, nullptr);
      pa_stream_disconnect(stream_);
      pa_stream_unref(stream_);
    }
    // Its callbacks were taken off under the loop's lock: none runs after this. The last
    // stream of the connection closes it and stops its thread.
    connection_.reset();
  }

  Result<void> connect(const std::string& device_id, StreamSpec spec) {
    const pa_sample_spec sample{PA_SAMPLE_FLOAT32NE, spec.rate, static_cast<std::uint8_t>(spec.channels)};
    if (spec.channels > PA_CHANNELS_MAX || !pa_sample_spec_valid(&sample)) {
      return fail(fmt::format("the sound server cannot open {} channels at {} Hz", spec.channels, spec.rate));
    }
    // Windows speaker order, which the device channel mapping is written for: 4 channels are
    // FL FR RL RR, 6 and 8 have the rear pair at 4 and 5. The server remaps to the device.
    pa_channel_map map;
    pa_channel_map_init_extend(&map, spec.channels, PA_CHANNEL_MAP_WAVEEX);

    Connection::Lock hold(*connection_);
    const bool playback = direction_ == Direction::Playback;
    const std::string name = !spec.name.empty() ? spec.name : playback ? "Auravindle output" : "Auravindle input";
    // The server's stream memory keys a stream by its program unless it is given a key: each
    // stream gets its own, so that a volume set on one bus is not applied to every other.
    pa_proplist* properties = pa_proplist_new();
    pa_proplist_sets(properties, PA_PROP_MEDIA_NAME, name.c_str());
    pa_proplist_sets(properties, PA_PROP_MEDIA_ROLE, PULSE_STREAM_ROLE);
    pa_proplist_sets(properties, PA_PROP_APPLICATION_ICON_NAME, std::string(STREAM_ICON_NAME).c_str());
    // PipeWire's pulse server names and describes the stream's node by them; PulseAudio keeps
    // them as they are.
    if (!spec.node.empty()) pa_proplist_sets(properties, "node.name", spec.node.c_str());
    pa_proplist_sets(properties, "node.description", name.c_str());
    pa_proplist_sets(properties, "module-stream-restore.id",
                     fmt::format("{}-by-media-name:{}", playback ? "sink-input" : "source-output", name).c_str());
    stream_ = pa_stream_new_with_proplist(connection_->context(), name.c_str(), &sample, &map, properties);
    pa_proplist_free(properties);
    if (!stream_) return fail(fmt::format("cannot open the stream: {}", connection_->last_error()));
    pa_stream_set_state_callback(stream_, on_state, this);
    if (playback) {
      pa_stream_set_write_callback(stream_, on_write, this);
    } else {
      pa_stream_set_read_callback(stream_, on_read, this);
    }

    pa_buffer_attr attr;
    std::memset(&attr, 0xff, sizeof attr);  // every field "server's choice" ...
    const auto bytes = static_cast<std::uint32_t>(pa_usec_to_bytes(BUFFER_USEC, &sample));
    const auto piece =
        static_cast<std::uint32_t>(pa_usec_to_bytes(playback ? PIECE_USEC : CAPTURE_PIECE_USEC, &sample));
    // ... except the ones that set the latency (without them the server buffers seconds) and
    // the size of the pieces.
    // Volume and mute come from the session, never from what the server kept of an earlier
    // stream: a volume given (at full scale, relative to the device's) and unmuted are not
    // restored over.
    const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_START_CORKED | PA_STREAM_ADJUST_LATENCY |
                                                      PA_STREAM_DONT_MOVE | PA_STREAM_START_UNMUTED |
                                                      PA_STREAM_RELATIVE_VOLUME);
    pa_cvolume full;
    pa_cvolume_reset(&full, sample.channels);
    int connected;
    if (playback) {
      attr.tlength = bytes;
      attr.minreq = piece;
      connected = pa_stream_connect_playback(stream_, device_id.c_str(), &attr, flags, &full, nullptr);
    } else {
      attr.fragsize = piece;
      connected = pa_stream_connect_record(stream_, device_id.c_str(), &attr, flags);
    }
    if (connected < 0) return fail(fmt::format("cannot open the stream: {}", connection_->last_error()));
    const bool answered = connection_->wait_until([&] {
      const pa_stream_state_t state = pa_stream_get_state(stream_);
      return state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state);
    });
    if (!answered) return fail("cannot open the stream: the sound server did not answer in time");
    if (pa_stream_get_state(stream_) != PA_STREAM_READY) {
      return fail(fmt::format("cannot open the stream: {}", connection_->last_error()));
    }
    // A recording stream cannot be given its volume when it connects.
    if (!playback) {
      if (auto set = wait_for(pa_context_set_source_output_volume(connection_->context(), pa_stream_get_index(stream_),
                                                                  &full, on_done, &outcome_));
          !set) {
        return fail(fmt::format("cannot open the stream: {}", set.error()));
      }
    }
    report_errors_ = true;
    return {};
  }

  Result<void> start() override {
    Connection::Lock hold(*connection_);
    if (pa_stream_get_state(stream_) != PA_STREAM_READY) {
      return fail(fmt::format("cannot start the stream: {}", connection_->last_error()));
    }
    if (auto started = wait_for(pa_stream_cork(stream_, 0, on_success, &outcome_)); !started) {
      return fail(fmt::format("cannot start the stream: {}", started.error()));
    }
    started_at_ = std::chrono::steady_clock::now();
    return {};
  }

  // Started, a stream moves audio once its device asks for or hands over the first piece. An
  // idle null sink does that only at the end of the block it is rendering, up to 2 s later.
  void wait_until_flowing() override {
    Connection::Lock hold(*connection_);
    if (!started_at_) return;
    const auto left = SERVER_TIMEOUT - (std::chrono::steady_clock::now() - *started_at_);
    connection_->wait_until(
        [&] { return flowing_ || !PA_STREAM_IS_GOOD(pa_stream_get_state(stream_)) || !connection_->usable(); }, left);
    if (flowing_ && connection_->on_pipewire()) undo_restored_volume();
  }

 private:
  struct Outcome {
    pa_threaded_mainloop* loop;
    int success = -1;
  };

  static void on_success(pa_stream*, int success, void* userdata) {
    auto* outcome = static_cast<Outcome*>(userdata);
    outcome->success = success;
    pa_threaded_mainloop_signal(outcome->loop, 0);
  }
  static void on_done(pa_context*, int success, void* userdata) { on_success(nullptr, success, userdata); }

  // PipeWire's session manager keeps one volume and mute for all of the program's streams of a
  // direction (by their role, or else by the program's name) and puts it over the one given at
  // the connect by the time the stream is linked: full scale and unmuted again, as the session
  // wants. PulseAudio keeps each stream's own, and restores nothing over a given volume.
  void undo_restored_volume() {
    pa_context* context = connection_->context();
    const std::uint32_t index = pa_stream_get_index(stream_);
    pa_cvolume full;
    pa_cvolume_reset(&full, pa_stream_get_sample_spec(stream_)->channels);
    const bool playback = direction_ == Direction::Playback;
    for (pa_operation* operation :
         {playback ? pa_context_set_sink_input_volume(context, index, &full, nullptr, nullptr)
                   : pa_context_set_source_output_volume(context, index, &full, nullptr, nullptr),
          playback ? pa_context_set_sink_input_mute(context, index, 0, nullptr, nullptr)
                   : pa_context_set_source_output_mute(context, index, 0, nullptr, nullptr)}) {
      if (operation) pa_operation_unref(operation);
    }
  }

  // Waits for a request that answers success; with the loop locked.
  Result<void> wait_for(pa_operation* operation) {
    if (!operation) return fail(connection_->last_error());
    outcome_.success = -1;
    const bool answered =
        connection_->wait_until([&] { return pa_operation_get_state(operation) != PA_OPERATION_RUNNING; });
    if (!answered) pa_operation_cancel(operation);  // its callback will not run any more
    pa_operation_unref(operation);
    if (!answered) return fail("the sound server did not answer in time");
    if (outcome_.success != 1) return fail(connection_->last_error());
    return {};
  }

  static void on_state(pa_stream* stream, void* userdata) {
    auto* self = static_cast<Stream*>(userdata);
    pa_threaded_mainloop_signal(self->connection_->loop(), 0);
    // A failed stream is one whose device went away, or whose server connection broke.
    if (pa_stream_get_state(stream) == PA_STREAM_FAILED) {
      self->report(fmt::format("stream failed: {}", self->connection_->last_error()));
    }
  }

  static void on_write(pa_stream* stream, std::size_t requested, void* userdata) {
    auto* self = static_cast<Stream*>(userdata);
    self->fill(stream, requested);
    self->note_flowing();
  }

  static void on_read(pa_stream* stream, std::size_t, void* userdata) {
    auto* self = static_cast<Stream*>(userdata);
    self->drain(stream);
    self->note_flowing();
  }

  // The first request or delivery since the start; a playback stream is asked for its first
  // piece already while it is connected, corked.
  void note_flowing() {
    if (flowing_ || !started_at_) return;
    flowing_ = true;
    pa_threaded_mainloop_signal(connection_->loop(), 0);
  }

  // Fills the server's own buffers in place, whole frames only.
  void fill(pa_stream* stream, std::size_t requested) {
    while (requested >= frame_bytes_) {
      void* data = nullptr;
      std::size_t size = requested;
      if (pa_stream_begin_write(stream, &data, &size) < 0 || !data) {
        report(fmt::format("stream failed: {}", connection_->last_error()));
        return;
      }
      size = std::min(size, requested);
      size -= size % frame_bytes_;
      if (size == 0) {
        pa_stream_cancel_write(stream);
        return;
      }
      playback_(static_cast<float*>(data), size / sizeof(float));
      if (pa_stream_write(stream, data, size, nullptr, 0, PA_SEEK_RELATIVE) < 0) {
        report(fmt::format("stream failed: {}", connection_->last_error()));
        return;
      }
      requested -= size;
    }
  }

  void drain(pa_stream* stream) {
    for (;;) {
      const void* data = nullptr;
      std::size_t size = 0;
      if (pa_stream_peek(stream, &data, &size) < 0) {
        report(fmt::format("stream failed: {}", connection_->last_error()));
        return;
      }
      if (size == 0) return;
      if (data) deliver(static_cast<const unsigned char*>(data), size);  // no data: a hole, dropped
      pa_stream_drop(stream);
    }
  }

  // Hands whole frames to the callback, straight from the server's buffer when it is aligned;
  // a frame split between two fragments is joined in carry_.
  void deliver(const unsigned char* bytes, std::size_t size) {
    auto* carry = reinterpret_cast<unsigned char*>(carry_.data());
    if (carry_bytes_ > 0) {
      const std::size_t take = std::min(frame_bytes_ - carry_bytes_, size);
      std::memcpy(carry + carry_bytes_, bytes, take);
      carry_bytes_ += take;
      bytes += take;
      size -= take;
      if (carry_bytes_ < frame_bytes_) return;
      capture_.deliver_frame(carry_.data());
      carry_bytes_ = 0;
    }
    const std::size_t whole = size - size % frame_bytes_;
    capture_.deliver(bytes, whole);
    carry_bytes_ = size - whole;
    std::memcpy(carry, bytes + whole, carry_bytes_);
  }

  // Once per stream: a failed stream stays failed.
  void report(const std::string& description) {
    if (!report_errors_ || reported_) return;
    reported_ = true;
    if (error_) error_(StreamFailure{description, !connection_->usable()});
  }

  std::shared_ptr<Connection> connection_;
  pa_stream* stream_ = nullptr;
  Outcome outcome_{connection_->loop()};
  const Direction direction_;
  const std::size_t frame_bytes_;
  PlaybackCallback playback_;
  StagedCapture capture_;
  StreamErrorCallback error_;
  // Touched only with the loop locked (build, start) or on the loop's thread (callbacks).
  bool report_errors_ = false;
  bool reported_ = false;
  std::optional<std::chrono::steady_clock::time_point> started_at_;  // none: not started
  bool flowing_ = false;
  std::array<float, PA_CHANNELS_MAX> carry_{};
  std::size_t carry_bytes_ = 0;
};

}  // namespace

Result<std::unique_ptr<AudioStream>> build_stream(std::shared_ptr<Connection> connection, Direction direction,
                                                  const std::string& device_id, StreamSpec spec,
                                                  PlaybackCallback playback, CaptureCallback capture,
                                                  StreamErrorCallback error) {
  auto stream = std::make_unique<Stream>(std::move(connection), direction, spec, std::move(playback),
                                         std::move(capture), std::move(error));
  if (auto connected = stream->connect(device_id, spec); !connected) return connected.failure();
  return std::unique_ptr<AudioStream>(std::move(stream));
}

}  // namespace vindle_io::pulse
