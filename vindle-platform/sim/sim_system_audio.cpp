// The simulated operating system under the system audio integration: endpoints and defaults,
// sessions, per-process devices, media players, the sign-in entry and the settings files all
// live in the sim world; the rules are the portable code's.

#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "sim_backends.hpp"
#include "system_audio/endpoints.hpp"
#include "system_audio/system_audio.hpp"

namespace vindle::sim {

namespace {

using vindle_core::fail;
using vindle_core::Result;

// A flow other than Playback counts as recording.
std::string devices_key(DataFlow flow) { return flow == DataFlow::Playback ? "playback_devices" : "recording_devices"; }

// A missing key, a value that is not a string and an object that is not one all give nullopt, so
// callers can pass a member that may be null. The const parameter keeps the lookup from adding the
// key.
std::optional<std::string> text_at(const Json& object, std::string_view key) {
  if (!object.is_object()) return std::nullopt;
  const auto found = object.find(key);
  if (found == object.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

// The id has to match exactly within the list of the given flow: the id of a playback device is
// not an endpoint for recording. Entries that sim_device cannot read are passed over.
bool is_endpoint(const Json& world, DataFlow flow, const std::string& id) {
  const Json& list = world[devices_key(flow)];
  return list.is_array() && std::any_of(list.begin(), list.end(), [&](const Json& entry) {
           const auto device = sim_device(entry);
           return device && device->id == id;
         });
}

class SimEndpoints final : public AudioEndpoints {
 public:
  explicit SimEndpoints(std::shared_ptr<SimWorld> world) : world_(std::move(world)) {}

  Result<std::vector<Endpoint>> list_endpoints(DataFlow flow) override {
    return world_->change([&](Json& world) -> Result<std::vector<Endpoint>> {
      if (auto failure = injected_failure(world, "list_endpoints")) return fail(*failure);
      std::vector<Endpoint> endpoints;
      // A world without this member yields null here, and looping over null runs zero times, so
      // the result is an empty list and not a failure.
      for (const Json& entry : world[devices_key(flow)]) {
        if (auto device = sim_device(entry)) endpoints.push_back({device->id, device->name, device->topology});
      }
      return endpoints;
    });
  }

  // Has no injected failure: a default that is missing, null or not a string reads as "no
  // default". The indexing leaves null members behind for "defaults" and the flow if they were
  // absent.
  std::optional<std::string> default_endpoint(DataFlow flow, DeviceRole role) override {
    return world_->change([&](Json& world) {
      return text_at(world["defaults"][std::string(system_audio::flow_name(flow))], system_audio::role_name(role));
    });
  }

  // Defined below SimDefaultSetter, because make_unique needs that class to be complete.
  Result<std::unique_ptr<DefaultEndpointSetter>> open_default_setter() override;

 private:
  std::shared_ptr<SimWorld> world_;
};

class SimDefaultSetter final : public DefaultEndpointSetter {
 public:
  explicit SimDefaultSetter(std::shared_ptr<SimWorld> world) : world_(std::move(world)) {}

  // Sets the default of one role and leaves the other roles alone. Both checks come before the
  // write, so a refused call does not alter "defaults".
  Result<void> set_default(DataFlow flow, const std::string& id, DeviceRole role) override {
    return world_->change([&](Json& world) -> Result<void> {
      if (auto failure = injected_failure(world, "set_default")) return fail(*failure);
      if (!is_endpoint(world, flow, id)) return fail(std::string(NOT_FOUND));
      world["defaults"][std::string(system_audio::flow_name(flow))][std::string(system_audio::role_name(role))] = id;
      return {};
    });
  }

 private:
  std::shared_ptr<SimWorld> world_;
};

// Opening the setter and using it fail under separate names, "open_default_setter" and
// "set_default", so a test can let the first succeed and the second fail.
Result<std::unique_ptr<DefaultEndpointSetter>> SimEndpoints::open_default_setter() {
  auto failure = world_->change([](Json& world) { return injected_failure(world, "open_default_setter"); });
  if (failure) return fail(*failure);
  return std::unique_ptr<DefaultEndpointSetter>(std::make_unique<SimDefaultSetter>(world_));
}

// JSON has no number for NaN, so the world spells it as the string "NaN". Thus 0.5 gives 0.5,
// "NaN" gives a quiet NaN, and "0.5" as a string gives nullopt, as does a missing key.
std::optional<float> level_of(const Json& entry, std::string_view key) {
  const auto found = entry.find(key);
  if (found == entry.end()) return std::nullopt;
  if (found->is_number()) return found->get<float>();
  if (found->is_string() && found->get<std::string>() == "NaN") return std::numeric_limits<float>::quiet_NaN();
  return std::nullopt;
}

// The sessions as listed; a change goes to the session at the same place in the world.
class SimSessionSet final : public SessionSet {
 public:
  // Turns each listed entry into a SessionInfo at the same index, including entries with missing
  // members. Skipping one would shift the later indexes, and peak and change would then reach the
  // wrong session.
  SimSessionSet(std::shared_ptr<SimWorld> world, Json listed) : world_(std::move(world)), listed_(std::move(listed)) {
    for (const Json& entry : listed_) {
      SessionInfo info;
      info.endpoint = text_at(entry, "endpoint").value_or("");
      info.pid = entry.value("pid", 0u);
      info.image_path = text_at(entry, "image").value_or("");
      info.app_name = text_at(entry, "name").value_or("");
      info.system_sounds = entry.value("system_sounds", false);
      info.volume = level_of(entry, "volume");
      // contains has to come first: entry is const, and indexing a const Json with an absent key
      // is undefined. A missing or non-boolean value leaves info.muted as SessionInfo initialises
      // it.
      if (entry.contains("muted") && entry["muted"].is_boolean()) info.muted = entry["muted"].get<bool>();
      sessions_.push_back(std::move(info));
    }
  }

  const std::vector<SessionInfo>& sessions() const override { return sessions_; }
  // Reads the copy taken at listing time, so the peak stays the same until the sessions are listed
  // again. The index must be below sessions().size().
  std::optional<float> peak(std::size_t index) override { return level_of(listed_[index], "peak"); }
  // Writes to the world only; sessions() of this set keeps the volume it was built with. The same
  // holds for set_mute.
  Result<void> set_volume(std::size_t index, float volume) override {
    return change(index, [&](Json& session) { session["volume"] = volume; });
  }
  Result<void> set_mute(std::size_t index, bool muted) override {
    return change(index, [&](Json& session) { session["muted"] = muted; });
  }

 private:
  // Runs fn on the world's session at index unless the index is out of range or the session has a
  // "refuse" text, which becomes the failure message.
  template <class Fn>
  Result<void> change(std::size_t index, Fn&& fn) {
    return world_->change([&](Json& world) -> Result<void> {
      Json& sessions = world["sessions"];
      // The range is checked against the world as it is now, not against the listing. If two
      // sessions were listed and one has since gone, index 1 is no longer below size 1 and gives
      // NOT_FOUND. The check must precede the indexing, since a mutable Json array grows when
      // indexed past its end.
      if (!sessions.is_array() || index >= sessions.size()) return fail(std::string(NOT_FOUND));
      if (const auto refusal = text_at(sessions[index], "refuse")) return fail(*refusal);
      fn(sessions[index]);
      return {};
    });
  }

  std::shared_ptr<SimWorld> world_;
  Json listed_;
  std::vector<SessionInfo> sessions_;
};

class SimSessions final : public AudioSessions {
 public:
  explicit SimSessions(std::shared_ptr<SimWorld> world) : world_(std::move(world)) {}

  Result<std::unique_ptr<SessionSet>> list_sessions() override {
    auto listed = world_->change([](Json& world) -> Result<Json> {
      if (auto failure = injected_failure(world, "list_sessions")) return fail(*failure);
      // The array is copied out of the world, so the session set built from it is a snapshot that
      // later changes to the world do not touch.
      return world["sessions"].is_array() ? world["sessions"] : Json::array();
    });
    if (!listed) return listed.failure();
    return std::unique_ptr<SessionSet>(std::make_unique<SimSessionSet>(world_, std::move(listed).value()));
  }

 private:
  std::shared_ptr<SimWorld> world_;
};

// process_devices: {"pid": {"console": path, "multimedia": path}}
class SimProcessDeviceAccess final : public ProcessDeviceAccess {
 public:
  explicit SimProcessDeviceAccess(std::shared_ptr<SimWorld> world) : world_(std::move(world)) {}

  // Only playback devices are kept per process, so another flow has none. JSON object keys are
  // strings, hence the pid in decimal: process 1234 is found under "1234".
  std::optional<std::string> device_of(std::uint32_t pid, DataFlow flow, DeviceRole role) override {
    if (flow != DataFlow::Playback) return std::nullopt;
    return world_->change([&](Json& world) {
      return text_at(world["process_devices"][std::to_string(pid)], system_audio::role_name(role));
    });
  }

  // A path assigns the device for one role and no path clears that role. Unlike device_of, a flow
  // other than Playback is a failure here.
  Result<void> set_device(std::uint32_t pid, DataFlow flow, DeviceRole role,
                          const std::optional<std::string>& path) override {
    return world_->change([&](Json& world) -> Result<void> {
      if (auto failure = injected_failure(world, "set_process_device")) return fail(*failure);
      if (flow != DataFlow::Playback) return fail(std::string(NOT_FOUND));
      Json& roles = world["process_devices"][std::to_string(pid)];
      const std::string key(system_audio::role_name(role));
      if (path) {
        roles[key] = *path;
      } else if (roles.is_object()) {
        // The indexing above gives null for a process without an entry, and erasing a key from
        // null throws, so this branch is for objects only. Erasing a role that was not set does
        // nothing and still succeeds.
        roles.erase(key);
      }
      return {};
    });
  }

 private:
  std::shared_ptr<SimWorld> world_;
};

class SimProcessDevices final : public ProcessDevices {
 public:
  explicit SimProcessDevices(std::shared_ptr<SimWorld> world) : world_(std::move(world)) {}

  Result<std::unique_ptr<ProcessDeviceAccess>> open() override {
    // The failure is drawn once for each open; the object handed out has its own failure name for
    // set_device and shares the same world.
    auto failure = world_->change([](Json& world) { return injected_failure(world, "open_process_devices"); });
    if (failure) return fail(*failure);
    return std::unique_ptr<ProcessDeviceAccess>(std::make_unique<SimProcessDeviceAccess>(world_));
  }

 private:
  std::shared_ptr<SimWorld> world_;
};

const char* command_word(MediaCommand command) {
  switch (command) {
    case MediaCommand::PlayPause:
      return "play_pause";
    case MediaCommand::Next:
      return "next";
    case MediaCommand::Previous:
      return "prev";
  }
  // Reached only by a value outside the enumerators. With no default label, a compiler can warn
  // when a new command lacks a case.
  return "";
}

// media: [{"id", "title", "artist", "playing", "refuse"}]; a player with neither title nor
// artist gives no properties.
class SimMediaBus final : public MediaBus {
 public:
  explicit SimMediaBus(std::shared_ptr<SimWorld> world) : world_(std::move(world)) {}

  Result<MediaSnapshot> read_sessions() override {
    return world_->change([](Json& world) -> Result<MediaSnapshot> {
      if (auto failure = injected_failure(world, "read_media_sessions")) return fail(*failure);
      MediaSnapshot snapshot;
      for (const Json& entry : world["media"]) {
        const auto id = text_at(entry, "id");
        // A player without a string id is left out, since send_command finds players by id.
        if (!id) continue;
        MediaSource source{*id, std::nullopt, entry.value("playing", false)};
        // The presence of either key is enough, whatever its value. A title alone gives properties
        // with an empty artist, while neither key leaves the properties unset.
        if (entry.contains("title") || entry.contains("artist")) {
          source.properties = MediaProperties{text_at(entry, "title").value_or(""), text_at(entry, "artist").value_or("")};
        }
        snapshot.sources.push_back(std::move(source));
      }
      // Taken as it stands, without checking that a listed source has this id.
      snapshot.current = text_at(world, "current_media");
      return snapshot;
    });
  }

  // There are three outcomes: a failure for an injected error or an unknown id, false for a player
  // that refuses, and true once the command is logged. The first entry with the id decides.
  Result<bool> send_command(const std::string& id, MediaCommand command) override {
    return world_->change([&](Json& world) -> Result<bool> {
      if (auto failure = injected_failure(world, "send_media_command")) return fail(*failure);
      for (Json& entry : world["media"]) {
        if (text_at(entry, "id") != id) continue;
        if (entry.value("refuse", false)) return false;
        // PlayPause flips the flag, with a missing one counting as false, so the first command
        // sets it to true. Next and Previous change nothing but the log.
        if (command == MediaCommand::PlayPause) entry["playing"] = !entry.value("playing", false);
        // Logged after the refusal check, so "media_commands" holds accepted commands only.
        // push_back turns a null member into an array on first use.
        world["media_commands"].push_back({{"id", id}, {"cmd", command_word(command)}});
        return true;
      }
      return fail(std::string(NOT_FOUND));
    });
  }

 private:
  std::shared_ptr<SimWorld> world_;
};

// autostart: null or {"program", "arguments"}; exe_path: the running program (null: the real one).
class SimAutostartStore final : public AutostartStore {
 public:
  explicit SimAutostartStore(std::shared_ptr<SimWorld> world) : world_(std::move(world)) {}

  Result<std::filesystem::path> running_executable() override {
    return world_->change([](Json& world) -> Result<std::filesystem::path> {
      if (auto failure = injected_failure(world, "running_executable")) return fail(*failure);
      if (const auto path = text_at(world, "exe_path")) return std::filesystem::path(*path);
      // Qualified because the bare name would find this member function instead of the free one.
      return vindle::running_executable();
    });
  }
  bool entry_exists() override {
    return world_->change([](Json& world) { return world["autostart"].is_object(); });
  }
  // The interface returns a bool, so the text of an injected failure is dropped. On false the
  // earlier entry stays in place; on true it is replaced whole.
  bool write_entry(const std::filesystem::path& program, const std::vector<std::string>& arguments) override {
    return world_->change([&](Json& world) {
      if (injected_failure(world, "write_autostart")) return false;
      world["autostart"] = {{"program", program.string()}, {"arguments", arguments}};
      return true;
    });
  }
  bool remove_entry() override {
    return world_->change([](Json& world) {
      if (injected_failure(world, "remove_autostart")) return false;
      // Null is what entry_exists takes for "no entry", so removing an entry that is not there
      // succeeds as well.
      world["autostart"] = nullptr;
      return true;
    });
  }

 private:
  std::shared_ptr<SimWorld> world_;
};

// settings_files: {"name": bytes}
class SimSettingsFiles final : public SettingsFiles {
 public:
  explicit SimSettingsFiles(std::shared_ptr<SimWorld> world) : world_(std::move(world)) {}

  // A name that was not written, or whose value is not a string, reads as nullopt; an empty file
  // reads as an empty string. Reads have no injected failure.
  std::optional<std::string> read(std::string_view name) override {
    return world_->change([&](Json& world) { return text_at(world["settings_files"], name); });
  }
  Result<void> write(std::string_view name, std::string_view bytes) override {
    return world_->change([&](Json& world) -> Result<void> {
      // Checked before the assignment, so a failed write keeps the earlier bytes.
      if (auto failure = injected_failure(world, "write_settings_file")) return fail(*failure);
      world["settings_files"][std::string(name)] = std::string(bytes);
      return {};
    });
  }

 private:
  std::shared_ptr<SimWorld> world_;
};

}  // namespace

// The seams built here share the one world, and each holds its own pointer to it.
system_audio::SystemAudioSeams make_sim_audio_seams(std::shared_ptr<SimWorld> world) {
  system_audio::SystemAudioSeams seams;
  seams.endpoints = std::make_unique<SimEndpoints>(world);
  seams.sessions = std::make_unique<SimSessions>(world);
  seams.process_devices = std::make_unique<SimProcessDevices>(world);
  seams.media = std::make_unique<SimMediaBus>(world);
  seams.autostart = std::make_unique<SimAutostartStore>(world);
  seams.settings = std::make_unique<SimSettingsFiles>(world);
  add_sim_cable_seams(world, seams);
  seams.system = sim_host_system(*world);
  seams.own_pid = sim_own_pid(*world);
  return seams;
}

std::unique_ptr<AudioIntegration> make_sim_audio_integration(std::shared_ptr<SimWorld> world) {
  auto seams = make_sim_audio_seams(world);
  // Taken before seams is moved from. The reference is to the helper object and not to the pointer
  // in seams, so it relies on the audio integration keeping that object alive.
  CableHelperHost& helper = *seams.cable_helper;
  auto audio = system_audio::make_system_audio(std::move(seams));
  // Has to come last, since the helper is connected to the finished integration.
  connect_sim_helper(helper, *audio);
  return audio;
}

}  // namespace vindle::sim
