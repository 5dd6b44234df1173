#include "pipewire_stream.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <spa/param/props.h>

#include "../staged_capture.hpp"
#include "../stream_identity.hpp"
#include "pipewire_format.hpp"

namespace vindle_io::pipewire {

using vindle_core::fail;
using vindle_core::Result;

namespace {

// The graph's cycle a stream asks for: two mixer blocks (512 frames at 48 kHz) both ways. A
// stream asks it of its device's graph, every other stream on that device included: a
// microphone asked for one block ran every client on it at 5 ms cycles, which a busy machine
// misses (each miss a gap for all of them), and woke the engine twice as often for nothing its
// 20 ms strip ring needs. A playback stream at four blocks saved a little CPU but put 10 ms
// more in the round trip of every output.
constexpr const char* STREAM_LATENCY = "512/48000";
constexpr std::string_view MONITOR_SUFFIX = ".monitor";
constexpr const char* PA_ICON_NAME_KEY = "application.icon_name";

// The node a device id names, and whether the stream captures a sink's output.
struct Target {
  const Node* node = nullptr;
  bool monitor = false;
};

Target find_target(const Connection& connection, Direction direction, const std::string& device_id) {
  if (direction == Direction::Playback) return {connection.find_node(NodeKind::Sink, device_id), false};
  if (const Node* source = connection.find_node(NodeKind::Source, device_id)) return {source, false};
  if (device_id.ends_with(MONITOR_SUFFIX)) {
    const std::string sink = device_id.substr(0, device_id.size() - MONITOR_SUFFIX.size());
    return {connection.find_node(NodeKind::Sink, sink), true};
  }
  return {};
}

class Stream : public AudioStream, public NodeWatcher {
 public:
  Stream(std::shared_ptr<Connection> connection, Direction direction, StreamSpec spec, PlaybackCallback playback,
         CaptureCallback capture, StreamErrorCallback error)
      : connection_(std::move(connection)),
        direction_(direction),
        channels_(spec.channels),
        frame_bytes_(std::size_t{spec.channels} * sizeof(float)),
        playback_(std::move(playback)),
        capture_(std::move(capture), frame_bytes_),
        error_(std::move(error)) {}

  ~Stream() override {
    Connection::Lock hold(*connection_);
    connection_->unwatch(this);
    if (stream_) {
      // Disconnecting takes the node off the data thread and waits for that: no process
      // callback runs after it, so only then may the listener list change.
      pw_stream_disconnect(stream_);
      spa_hook_remove(&listener_);
      pw_stream_destroy(stream_);
    }
    if (core_) {
      // In the same hold of the lock, before the loop reads again: what the server sent the
      // gone node meanwhile (a new peer's wake-up fd among it) goes with the socket.
      spa_hook_remove(&core_listener_);
      pw_core_disconnect(core_);
    }
  }

  Result<void> connect(const std::string& device_id, StreamSpec spec) {
    if (spec.channels == 0 || spec.channels > SPA_AUDIO_MAX_CHANNELS || spec.rate == 0) {
      return fail(fmt::format("the sound server cannot open {} channels at {} Hz", spec.channels, spec.rate));
    }
    Connection::Lock hold(*connection_);
    // The registry is up to date with devices added just before.
    if (auto synced = connection_->sync(); !synced) return fail("cannot open the stream: " + synced.error());
    const Target target = find_target(*connection_, direction_, device_id);
    if (!target.node) return fail(fmt::format("cannot open the stream: {}", DEVICE_NOT_FOUND));
    target_id_ = target.node->id;
    connection_->watch(this);
    const std::string icon(STREAM_ICON_NAME);
    core_ = pw_context_connect(connection_->context(),
                               pw_properties_new(PW_KEY_APP_NAME, APP_NAME, PW_KEY_APP_ICON_NAME, icon.c_str(), nullptr), 0);
    if (!core_) return fail(fmt::format("cannot open the stream: {}", std::strerror(errno)));
    static const pw_core_events core_events = [] {
      pw_core_events made{};
      made.version = PW_VERSION_CORE_EVENTS;
      made.error = on_core_error;
      return made;
    }();
    pw_core_add_listener(core_, &core_listener_, &core_events, this);

    const bool playback = direction_ == Direction::Playback;
    pw_properties* props = pw_properties_new(
        PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY, playback ? "Playback" : "Capture", PW_KEY_NODE_LATENCY,
        STREAM_LATENCY, PW_KEY_TARGET_OBJECT, target.node->name.c_str(), PW_KEY_NODE_DONT_RECONNECT, "true", nullptr);
    if (target.monitor) pw_properties_set(props, PW_KEY_STREAM_CAPTURE_SINK, "true");
    const std::string name = !spec.name.empty() ? spec.name : playback ? "Auravindle output" : "Auravindle input";
    // Each stream is its own strip or bus to the session manager, which keeps nothing of it:
    // volume and device come from the session.
    pw_properties_set(props, PW_KEY_MEDIA_NAME, name.c_str());
    pw_properties_set(props, PW_KEY_NODE_DESCRIPTION, name.c_str());
    if (!spec.node.empty()) pw_properties_set(props, PW_KEY_NODE_NAME, spec.node.c_str());
    // In PipeWire's spelling and in the pulse protocol's, which the pulse server and its mixers read.
    pw_properties_set(props, PW_KEY_APP_ICON_NAME, icon.c_str());
    pw_properties_set(props, PA_ICON_NAME_KEY, icon.c_str());
    pw_properties_set(props, PW_KEY_MEDIA_ROLE, PIPEWIRE_STREAM_ROLE);
    pw_properties_set(props, "state.restore-props", "false");
    pw_properties_set(props, "state.restore-target", "false");
    stream_ = pw_stream_new(core_, name.c_str(), props);
    if (!stream_) return fail(fmt::format("cannot open the stream: {}", std::strerror(errno)));
    static const pw_stream_events events = [] {
      pw_stream_events made{};
      made.version = PW_VERSION_STREAM_EVENTS;
      made.state_changed = on_state;
      made.process = on_process;
      return made;
    }();
    pw_stream_add_listener(stream_, &listener_, &events, this);

    std::array<std::uint8_t, 1024> buffer;
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(buffer.data(), static_cast<std::uint32_t>(buffer.size()));
    const spa_pod* params[] = {stream_format(builder, spec.channels, spec.rate)};
    const auto flags = static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_INACTIVE |
                                                    PW_STREAM_FLAG_MAP_BUFFERS | PW_STREAM_FLAG_RT_PROCESS |
                                                    PW_STREAM_FLAG_DONT_RECONNECT);
    if (int connected = pw_stream_connect(stream_, playback ? PW_DIRECTION_OUTPUT : PW_DIRECTION_INPUT, PW_ID_ANY,
                                          flags, params, 1);
        connected < 0) {
      return fail(fmt::format("cannot open the stream: {}", std::strerror(-connected)));
    }
    const bool answered = connection_->wait_until([&] { return settled() || gone_ || lost(); });
    if (gone_) return fail(fmt::format("cannot open the stream: {}", DEVICE_REMOVED));
    if (lost()) return fail(fmt::format("cannot open the stream: {}", CONNECTION_LOST));
    if (!answered) return fail("cannot open the stream: the sound server did not answer in time");
    if (const char* failure = failed()) return fail(fmt::format("cannot open the stream: {}", failure));
    report_errors_ = true;
    return {};
  }

  Result<void> start() override {
    Connection::Lock hold(*connection_);
    if (gone_) return fail(fmt::format("cannot start the stream: {}", DEVICE_REMOVED));
    if (lost()) return fail(fmt::format("cannot start the stream: {}", CONNECTION_LOST));
    if (const char* failure = failed()) return fail(fmt::format("cannot start the stream: {}", failure));
    if (int started = pw_stream_set_active(stream_, true); started < 0) {
      return fail(fmt::format("cannot start the stream: {}", std::strerror(-started)));
    }
    started_at_ = std::chrono::steady_clock::now();
    return {};
  }

  // Active, the stream runs once the session manager has linked it to its device, which takes
  // a while after the start.
  void wait_until_flowing() override {
    Connection::Lock hold(*connection_);
    if (!started_at_) return;
    const auto left = SERVER_TIMEOUT - (std::chrono::steady_clock::now() - *started_at_);
    connection_->wait_until(
        [&] { return pw_stream_get_state(stream_, nullptr) != PW_STREAM_STATE_PAUSED || gone_ || lost(); }, left);
    // A session manager that does not heed the stream's wish to be left alone has restored a
    // volume it kept by the time the stream is linked: full scale and unmuted again, as the
    // session wants.
    if (pw_stream_get_state(stream_, nullptr) != PW_STREAM_STATE_STREAMING) return;
    std::vector<float> full(channels_, 1.0f);
    float unmuted = 0.0f;
    pw_stream_set_control(stream_, SPA_PROP_channelVolumes, static_cast<std::uint32_t>(full.size()), full.data(),
                          SPA_PROP_mute, 1u, &unmuted, 0);
  }

  void node_removed(std::uint32_t id) override {
    if (id != target_id_) return;
    gone_ = true;
    pw_thread_loop_signal(connection_->loop(), false);
    report(fmt::format("stream failed: {}", DEVICE_REMOVED));
  }

  void connection_lost() override { report(fmt::format("stream failed: {}", CONNECTION_LOST)); }

 private:
  bool lost() const { return core_lost_ || connection_->lost(); }

  static void on_core_error(void* data, std::uint32_t id, int, int res, const char*) {
    auto* self = static_cast<Stream*>(data);
    // The node's own errors reach the stream; only a broken connection is told here.
    if (id != PW_ID_CORE || res != -EPIPE || self->core_lost_) return;
    self->core_lost_ = true;
    pw_thread_loop_signal(self->connection_->loop(), false);
    self->connection_lost();
  }

  // Connected to the server (paused until started, or already streaming), or failed.
  bool settled() const {
    const pw_stream_state state = pw_stream_get_state(stream_, nullptr);
    return state == PW_STREAM_STATE_PAUSED || state == PW_STREAM_STATE_STREAMING || state == PW_STREAM_STATE_ERROR;
  }

  // The server's sentence when the stream failed, else null.
  const char* failed() const {
    const char* error = nullptr;
    if (pw_stream_get_state(stream_, &error) != PW_STREAM_STATE_ERROR) return nullptr;
    return error ? error : "the stream failed";
  }

  static void on_state(void* data, pw_stream_state, pw_stream_state state, const char* error) {
    auto* self = static_cast<Stream*>(data);
    pw_thread_loop_signal(self->connection_->loop(), false);
    // A stream fails when the server drops its node; when its device went, the registry has
    // already said so (the server sends events in order), and that sentence stands.
    if (state == PW_STREAM_STATE_ERROR) self->report(fmt::format("stream failed: {}", error ? error : "unknown error"));
  }

  // On the data thread, once per graph cycle while the stream runs.
  static void on_process(void* data) {
    auto* self = static_cast<Stream*>(data);
    pw_buffer* buffer = pw_stream_dequeue_buffer(self->stream_);
    if (!buffer) return;
    spa_data& block = buffer->buffer->datas[0];
    if (block.data) {
      if (self->direction_ == Direction::Playback) {
        self->fill(buffer, block);
      } else {
        self->drain(block);
      }
    }
    pw_stream_queue_buffer(self->stream_, buffer);
  }

  void fill(const pw_buffer* buffer, spa_data& block) {
    std::size_t frames = block.maxsize / frame_bytes_;
    if (buffer->requested > 0) frames = std::min<std::size_t>(frames, buffer->requested);
    if (frames > 0) playback_(static_cast<float*>(block.data), frames * channels_);
    block.chunk->offset = 0;
    block.chunk->stride = static_cast<std::int32_t>(frame_bytes_);
    block.chunk->size = static_cast<std::uint32_t>(frames * frame_bytes_);
  }

  void drain(const spa_data& block) {
    const std::size_t offset = std::min<std::size_t>(block.chunk->offset, block.maxsize);
    const std::size_t size = std::min<std::size_t>(block.chunk->size, block.maxsize - offset);
    const auto* bytes = static_cast<const unsigned char*>(block.data) + offset;
    capture_.deliver(bytes, size - size % frame_bytes_);
  }

  // Once per stream: a failed stream stays failed.
  void report(const std::string& description) {
    if (!report_errors_ || reported_) return;
    reported_ = true;
    if (error_) error_(StreamFailure{description, lost()});
  }

  std::shared_ptr<Connection> connection_;
  // A server connection of the stream's own, closed with it: the library drops events that
  // reach a node already destroyed without closing the fds they carry, and the server sends
  // a node its peers' wake-up fds whenever the session manager links it, so a stream that
  // goes while being linked on a shared connection leaves an fd behind.
  pw_core* core_ = nullptr;
  spa_hook core_listener_{};
  pw_stream* stream_ = nullptr;
  spa_hook listener_{};
  const Direction direction_;
  const std::size_t channels_;
  const std::size_t frame_bytes_;
  PlaybackCallback playback_;
  StagedCapture capture_;
  StreamErrorCallback error_;
  // Touched only with the loop locked (build, start) or on the loop's thread (events).
  std::uint32_t target_id_ = SPA_ID_INVALID;
  bool gone_ = false;
  bool core_lost_ = false;
  bool report_errors_ = false;
  bool reported_ = false;
  std::optional<std::chrono::steady_clock::time_point> started_at_;  // none: not started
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

}  // namespace vindle_io::pipewire
