// Programs' streams on the sound server: each sink-input is a session of the sink it plays on (of none
// while the session manager of PipeWire moves it to another).
// The process is application.process.id (of the stream, else of its client), its image
// /proc/<pid>/exe or else application.process.binary, its name the desktop's (desktop_entries),
// and media.role "event" marks the system sounds. A process's own
// output device is the sink its first stream plays on, unless that is the default one and not
// what the server remembers for its program (stream-restore). Setting one moves its streams, keeps a rule for its later streams
// (the session watcher applies it) and has the server remember the choice for the program, so
// the program's streams start there also after it, this program or the server started again.

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <map>

#include <fmt/format.h>

#include "desktop_entries.hpp"
#include "process_image.hpp"
#include "linux_system_audio.hpp"
#include "pulse_link.hpp"
#include "pulse_queries.hpp"
#include "pulse_session_watcher.hpp"
#include "system_audio/device_path.hpp"

namespace vindle::linux_platform {

namespace {

using vindle_core::fail;
using vindle_core::Result;
using pulse::Connection;

constexpr std::string_view EVENT_ROLE = "event";

std::map<std::uint32_t, std::string> sink_names(const std::vector<pulse::DeviceEntry>& sinks) {
  std::map<std::uint32_t, std::string> names;
  for (const pulse::DeviceEntry& sink : sinks) names[sink.index] = sink.name;
  return names;
}

// The sink-inputs and sink names of one moment.
struct StreamsSnapshot {
  std::vector<pulse::SinkInputEntry> inputs;
  std::map<std::uint32_t, std::string> sinks;
};

Result<StreamsSnapshot> read_streams(Connection& connection) {
  auto sinks = pulse::list_sinks(connection);
  if (!sinks) return sinks.failure();
  auto inputs = pulse::list_program_streams(connection);
  if (!inputs) return inputs.failure();
  return StreamsSnapshot{std::move(inputs).value(), sink_names(sinks.value())};
}

std::string sink_name(const StreamsSnapshot& snapshot, std::uint32_t sink) {
  const auto found = snapshot.sinks.find(sink);
  return found == snapshot.sinks.end() ? std::string() : found->second;
}

Result<void> request_on(Connection& connection, auto&& start) {
  Connection::Lock hold(connection);
  return pulse::request(connection, [&](pa_context_success_cb_t done, void* userdata) {
    return start(connection.context(), done, userdata);
  });
}

// The keys under which the server remembers a program by its own id or name; a stream known by
// its role or media name stands for no one program, so no choice is kept under those.
constexpr std::array<std::string_view, 2> PROGRAM_KEYS{"sink-input-by-application-id:",
                                                       "sink-input-by-application-name:"};

bool is_program_key(std::string_view key) {
  return std::any_of(PROGRAM_KEYS.begin(), PROGRAM_KEYS.end(), [&](std::string_view start) {
    return key.starts_with(start) && key.size() > start.size();
  });
}

// The devices the server remembers, by key; empty when it keeps no stream memory.
std::map<std::string, std::string> remembered_devices(Connection& connection) {
  std::map<std::string, std::string> devices;
  auto entries = pulse::list_restore_entries(connection);
  if (!entries) return devices;
  for (pulse::RestoreEntry& entry : entries.value()) {
    if (!entry.device.empty()) devices.emplace(std::move(entry.key), std::move(entry.device));
  }
  return devices;
}

Result<void> write_restore_entry(Connection& connection, const pulse::RestoreEntry& entry) {
  pa_ext_stream_restore_info info{};
  info.name = entry.key.c_str();
  info.channel_map = entry.channel_map;
  info.volume = entry.volume;
  info.device = entry.device.empty() ? nullptr : entry.device.c_str();
  info.mute = entry.muted ? 1 : 0;
  return request_on(connection, [&](pa_context* context, pa_context_success_cb_t done, void* userdata) {
    return pa_ext_stream_restore_write(context, PA_UPDATE_REPLACE, &info, 1, 0, done, userdata);
  });
}

// Keeps the program's sink (none: the default) in the server's stream memory, the rest of its
// entry as it was. Going back to the default takes the device out, and the entry when it held
// nothing else. A server without stream memory keeps nothing.
Result<void> remember_device(Connection& connection, const pulse::SinkInputEntry& stream,
                             const std::optional<std::string>& sink) {
  if (!is_program_key(stream.restore_key)) return {};
  auto entries = [&] {
    Connection::Lock hold(connection);
    return pulse::list_restore_entries(connection);
  }();
  if (!entries) return {};
  const auto kept = std::find_if(entries.value().begin(), entries.value().end(),
                                 [&](const pulse::RestoreEntry& entry) { return entry.key == stream.restore_key; });
  if (!sink && kept == entries.value().end()) return {};
  pulse::RestoreEntry entry;
  if (kept != entries.value().end()) {
    entry = *kept;
  } else {
    entry.key = stream.restore_key;
    pa_channel_map_init(&entry.channel_map);
    pa_cvolume_init(&entry.volume);
    entry.muted = stream.muted;
  }
  entry.device = sink.value_or("");
  if (auto written = write_restore_entry(connection, entry); !written) return written;
  if (sink || entry.volume.channels > 0) return {};
  const std::array<const char*, 2> keys{entry.key.c_str(), nullptr};
  return request_on(connection, [&](pa_context* context, pa_context_success_cb_t done, void* userdata) {
    return pa_ext_stream_restore_delete(context, keys.data(), done, userdata);
  });
}

class PulseSessionSet final : public SessionSet {
 public:
  PulseSessionSet(std::shared_ptr<Connection> connection, StreamsSnapshot snapshot, SessionWatcher& watcher)
      : connection_(std::move(connection)), inputs_(std::move(snapshot.inputs)), watcher_(watcher) {
    for (const pulse::SinkInputEntry& input : inputs_) {
      SessionInfo session;
      session.endpoint = sink_name(snapshot, input.sink);
      session.pid = input.program.pid;
      if (input.program.pid != 0) {
        session.image_path = image_of(input.program.pid, input.program.binary);
        session.app_name = desktop_name_of(input.program);
      }
      session.system_sounds = input.role == EVENT_ROLE;
      if (input.volume) session.volume = static_cast<float>(pa_cvolume_max(&*input.volume)) / PA_VOLUME_NORM;
      session.muted = input.muted;
      sessions_.push_back(std::move(session));
    }
  }

  const std::vector<SessionInfo>& sessions() const override { return sessions_; }

  std::optional<float> peak(std::size_t index) override {
    if (!peaks_) peaks_ = watcher_.peaks();
    const auto found = peaks_->find(inputs_[index].index);
    return found == peaks_->end() ? 0.0f : found->second;
  }

  Result<void> set_volume(std::size_t index, float volume) override {
    if (!inputs_[index].volume) return fail(vindle_io::pulse::error_text(PA_ERR_NOTSUPPORTED));
    // Scaled as a whole: the balance between the channels stays.
    pa_cvolume scaled = *inputs_[index].volume;
    pa_cvolume_scale(&scaled, static_cast<pa_volume_t>(std::lround(volume * PA_VOLUME_NORM)));
    return request_on(*connection_, [&](pa_context* context, pa_context_success_cb_t done, void* userdata) {
      return pa_context_set_sink_input_volume(context, inputs_[index].index, &scaled, done, userdata);
    });
  }

  Result<void> set_mute(std::size_t index, bool muted) override {
    return request_on(*connection_, [&](pa_context* context, pa_context_success_cb_t done, void* userdata) {
      return pa_context_set_sink_input_mute(context, inputs_[index].index, muted ? 1 : 0, done, userdata);
    });
  }

 private:
  std::shared_ptr<Connection> connection_;
  std::vector<pulse::SinkInputEntry> inputs_;
  std::vector<SessionInfo> sessions_;
  SessionWatcher& watcher_;
  std::optional<std::unordered_map<std::uint32_t, float>> peaks_;
};

class PulseSessions final : public AudioSessions {
 public:
  PulseSessions(std::shared_ptr<PulseLink> link, std::shared_ptr<SessionWatcher> watcher)
      : link_(std::move(link)), watcher_(std::move(watcher)) {}

  Result<std::unique_ptr<SessionSet>> list_sessions() override {
    auto connection = link_->connection();
    if (!connection) return connection.failure();
    auto snapshot = [&] {
      Connection::Lock hold(*connection.value());
      return read_streams(*connection.value());
    }();
    if (!snapshot) return snapshot.failure();
    return std::unique_ptr<SessionSet>(
        std::make_unique<PulseSessionSet>(std::move(connection).value(), std::move(snapshot).value(), *watcher_));
  }

 private:
  std::shared_ptr<PulseLink> link_;
  std::shared_ptr<SessionWatcher> watcher_;
};

class PulseProcessDeviceAccess final : public ProcessDeviceAccess {
 public:
  PulseProcessDeviceAccess(std::shared_ptr<Connection> connection, StreamsSnapshot snapshot, std::string default_sink,
                           std::map<std::string, std::string> remembered, SessionWatcher& watcher)
      : connection_(std::move(connection)),
        snapshot_(std::move(snapshot)),
        default_sink_(std::move(default_sink)),
        remembered_(std::move(remembered)),
        watcher_(watcher) {}

  // Where the process's first stream plays: its sink when that is not the default sink, or
  // the sink the server keeps for its program when the stream plays there (the default chosen as
  // such). Another process of the program that was not moved plays on the default: none. A
  // stream not yet placed reads as the kept sink.
  std::optional<std::string> device_of(std::uint32_t pid, DataFlow flow, DeviceRole) override {
    if (flow != DataFlow::Playback) return std::nullopt;
    for (const pulse::SinkInputEntry& input : snapshot_.inputs) {
      if (input.program.pid != pid) continue;
      const auto kept = remembered_.find(input.restore_key);
      const std::string sink = sink_name(snapshot_, input.sink);
      if (sink.empty()) {
        if (kept == remembered_.end()) return std::nullopt;
        return system_audio::device_interface_path(kept->second);
      }
      const bool chosen = kept != remembered_.end() && kept->second == sink;
      if (sink == default_sink_ && !chosen) return std::nullopt;
      return system_audio::device_interface_path(sink);
    }
    return std::nullopt;
  }

  Result<void> set_device(std::uint32_t pid, DataFlow flow, DeviceRole,
                          const std::optional<std::string>& path) override {
    if (flow != DataFlow::Playback) return fail(vindle_io::pulse::error_text(PA_ERR_NOTSUPPORTED));
    const std::optional<std::string> sink = path ? system_audio::endpoint_id_of_path(*path) : default_sink_;
    if (!sink || sink->empty()) return fail(vindle_io::pulse::error_text(PA_ERR_NOENTITY));
    auto inputs = [&] {
      Connection::Lock hold(*connection_);
      return pulse::list_program_streams(*connection_);
    }();
    if (!inputs) return inputs.failure();
    const pulse::SinkInputEntry* first = nullptr;
    for (const pulse::SinkInputEntry& input : inputs.value()) {
      if (input.program.pid != pid) continue;
      if (!first) first = &input;
      auto moved = request_on(*connection_, [&](pa_context* context, pa_context_success_cb_t done, void* userdata) {
        return pa_context_move_sink_input_by_name(context, input.index, sink->c_str(), done, userdata);
      });
      if (!moved) return moved;
    }
    if (first) {
      // The streams moved; a choice the server could not keep still lasts as long as the rule.
      const auto kept_sink = path ? sink : std::nullopt;
      if (auto kept = remember_device(*connection_, *first, kept_sink); !kept) {
        std::fprintf(stderr, "the sound server did not keep the device of %s: %s\n", first->restore_key.c_str(),
                     kept.error().c_str());
      }
    }
    if (path) {
      watcher_.keep_device(pid, *sink);
    } else {
      watcher_.forget_device(pid);
    }
    return {};
  }

 private:
  std::shared_ptr<Connection> connection_;
  StreamsSnapshot snapshot_;
  std::string default_sink_;
  std::map<std::string, std::string> remembered_;
  SessionWatcher& watcher_;
};

class PulseProcessDevices final : public ProcessDevices {
 public:
  PulseProcessDevices(std::shared_ptr<PulseLink> link, std::shared_ptr<SessionWatcher> watcher)
      : link_(std::move(link)), watcher_(std::move(watcher)) {}

  Result<std::unique_ptr<ProcessDeviceAccess>> open() override {
    auto connection = link_->connection();
    if (!connection) return connection.failure();
    Result<StreamsSnapshot> snapshot = fail("");
    Result<pulse::ServerDefaults> defaults = fail("");
    std::map<std::string, std::string> remembered;
    {
      Connection::Lock hold(*connection.value());
      snapshot = read_streams(*connection.value());
      if (snapshot) defaults = pulse::server_defaults(*connection.value());
      if (defaults) remembered = remembered_devices(*connection.value());
    }
    if (!snapshot) return snapshot.failure();
    if (!defaults) return defaults.failure();
    return std::unique_ptr<ProcessDeviceAccess>(std::make_unique<PulseProcessDeviceAccess>(
        std::move(connection).value(), std::move(snapshot).value(), defaults.value().sink, std::move(remembered),
        *watcher_));
  }

 private:
  std::shared_ptr<PulseLink> link_;
  std::shared_ptr<SessionWatcher> watcher_;
};

}  // namespace

std::unique_ptr<AudioSessions> make_pulse_sessions(std::shared_ptr<PulseLink> link,
                                                   std::shared_ptr<SessionWatcher> watcher) {
  return std::make_unique<PulseSessions>(std::move(link), std::move(watcher));
}

std::unique_ptr<ProcessDevices> make_pulse_process_devices(std::shared_ptr<PulseLink> link,
                                                           std::shared_ptr<SessionWatcher> watcher) {
  return std::make_unique<PulseProcessDevices>(std::move(link), std::move(watcher));
}

}  // namespace vindle::linux_platform
