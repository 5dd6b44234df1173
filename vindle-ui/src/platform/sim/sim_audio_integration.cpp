// The simulated system audio: sessions, media players, default devices, the sign-in entry,
// cables and their driver live in the sim world; the tool modes act on the same world.

#include <algorithm>
#include <cctype>
#include <cstdio>

#include <fmt/format.h>

#include "sim_backends.hpp"
#include "vindle_ui/record_info.hpp"

namespace vindle_ui::sim {

namespace {

using vindle_core::Result;

// Instance ids are this prefix followed by a number, and removal refuses ids that do not start
// with it.
constexpr std::string_view INSTANCE_PREFIX = "ROOT\\MEDIA\\";
// Appears in the endpoint names of each cable created here; set_default_in looks for it to
// recognise the program's own devices.
constexpr std::string_view PRODUCT_WORD = "Auravindle";

// Works byte by byte; taking unsigned char keeps negative values away from tolower.
std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

// The same key is used under both "defaults" and "saved_defaults".
const char* flow_key(DataFlow flow) { return flow == DataFlow::Playback ? "playback" : "recording"; }
const char* devices_key(DataFlow flow) { return flow == DataFlow::Playback ? "playback_devices" : "recording_devices"; }

bool listed(const Json& names, const std::string& name) {
  return std::find(names.begin(), names.end(), Json(name)) != names.end();
}

// Gives the first match as a pointer into the list, so it must not be used after entries are added
// or removed. An entry without the key compares as null.
Json* find_by(Json& list, std::string_view key, const Json& value) {
  for (Json& entry : list) {
    if (entry.is_object() && entry.value(key, Json()) == value) return &entry;
  }
  return nullptr;
}

void erase_name(Json& names, const std::string& name) {
  names.erase(std::remove(names.begin(), names.end(), Json(name)), names.end());
}

// Only an explicit "decline" refuses; a world without the setting accepts.
bool declined(const Json& world) { return world.value("admin_prompt", "accept") == "decline"; }

// A new cable with its two endpoints, which the device lists then show.
Cable create_cable_in(Json& world, const std::string& name) {
  // The new number is one above the highest in use, so gaps are not refilled: with 0001 and 0003
  // present the next is 0004. The digits are read from a fixed offset, so stored instances must
  // begin with the prefix.
  std::size_t number = 1;
  for (const Cable& cable : records_of<Cable>(world["cables"])) {
    number = std::max(number, static_cast<std::size_t>(std::atoi(cable.instance.c_str() + INSTANCE_PREFIX.size())) + 1);
  }
  // The name "Mic" gives "Speakers (Auravindle Mic)" and "Microphone (Auravindle Mic)".
  Cable cable{name, fmt::format("Speakers ({} {})", PRODUCT_WORD, name),
              fmt::format("Microphone ({} {})", PRODUCT_WORD, name), fmt::format("{}{:04}", INSTANCE_PREFIX, number)};
  // Going through the record's own JSON text gives the stored entry the field names that
  // records_of reads back.
  world["cables"].push_back(Json::parse(vindle_core::to_json_text(cable)));
  world["playback_devices"].push_back(cable.playback);
  world["recording_devices"].push_back(cable.capture);
  return cable;
}

Result<void> remove_cable_in(Json& world, const std::string& instance) {
  Json& cables = world["cables"];
  // A foreign id and an unknown one end in the same error, before anything is changed.
  const bool ours = lower(instance).starts_with(lower(INSTANCE_PREFIX));
  auto it = std::find_if(cables.begin(), cables.end(),
                         [&](const Json& entry) { return entry.value("instance", "") == instance; });
  if (!ours || it == cables.end()) return vindle_core::fail(fmt::format("{} is not an Auravindle cable", instance));
  // The endpoint names are read from the entry, so both must leave the device lists before the
  // entry itself is erased.
  erase_name(world["playback_devices"], it->value("playback", ""));
  erase_name(world["recording_devices"], it->value("capture", ""));
  cables.erase(it);
  return {};
}

// The cable keeps its instance id; only its names change.
Result<Cable> rename_cable_in(Json& world, const std::string& instance, const std::string& name) {
  // Renaming is a removal followed by a creation, so the old endpoints leave the device lists and
  // the cable moves to the end of "cables". An unknown instance fails here, with nothing changed.
  if (auto removed = remove_cable_in(world, instance); !removed) return removed.failure();
  Cable cable = create_cable_in(world, name);
  // Creation has just handed out a new number, so the old id is put back in both the stored entry
  // and the returned copy. Renaming 0002 beside 0001 and 0003 first yields 0004, then 0002 again.
  world["cables"].back()["instance"] = instance;
  cable.instance = instance;
  return cable;
}

// One cable per name in order, reusing each existing cable for one name at most.
Result<std::vector<Cable>> ensure_in(Json& world, const std::vector<std::string>& names, bool elevated) {
  std::vector<Cable> existing = records_of<Cable>(world["cables"]);
  std::vector<bool> used(existing.size(), false);
  std::vector<std::optional<Cable>> found(names.size());
  bool missing = false;
  for (std::size_t i = 0; i < names.size(); ++i) {
    for (std::size_t k = 0; k < existing.size(); ++k) {
      // Names match without regard to case, and a cable once taken is skipped. With a single cable
      // "Mic", asking for "Mic" and "mic" reuses it for the first and leaves the second to be
      // created.
      if (!used[k] && lower(existing[k].name) == lower(names[i])) {
        used[k] = true;
        found[i] = existing[k];
        break;
      }
    }
    missing = missing || !found[i];
  }
  // Driver, test mode and admin prompt matter only when a cable has to be created; if each name
  // already has one, the call succeeds even without a driver. The checks come before the first
  // creation, so a refusal leaves the world as it was.
  if (missing) {
    if (!world["driver"].value("installed", false)) return vindle_core::fail("the Auravindle cable driver is not installed");
    if (!world["driver"].value("test_mode", false)) {
      return vindle_core::fail("Windows can't load the Auravindle cable driver: test mode is off");
    }
    if (!elevated && declined(world)) return vindle_core::fail("Windows did not allow it (the admin prompt was declined)");
  }
  std::vector<Cable> out;
  // Reused and new cables are put out in the order of the names, so out[i] belongs to names[i].
  // install_system relies on this when it picks cables by index.
  for (std::size_t i = 0; i < names.size(); ++i) out.push_back(found[i] ? *found[i] : create_cable_in(world, names[i]));
  return out;
}

Result<void> install_driver_in(Json& world, bool elevated) {
  // Test mode is checked before the prompt, so a declined prompt is reported only when the driver
  // could otherwise load.
  if (!world["driver"].value("test_mode", false)) {
    return vindle_core::fail("Windows can't load the Auravindle cable driver: test mode is off, so it was not installed");
  }
  if (!elevated && declined(world)) return vindle_core::fail("Windows did not allow it (the admin prompt was declined)");
  world["driver"]["installed"] = true;
  return {};
}

Result<void> set_default_in(Json& world, DataFlow flow, const std::string& name) {
  // The name must be in the list for this flow, so a playback device cannot become the recording
  // default.
  if (!listed(world[devices_key(flow)], name)) return vindle_core::fail(fmt::format("no sound device named {}", name));
  // Only the first default replaced is remembered, because later calls find this entry filled.
  // Going from "Headset" to a cable and then to "Monitor" keeps "Headset" as the one to restore.
  Json& saved = world["saved_defaults"][flow_key(flow)];
  const Json& current = world["defaults"][flow_key(flow)];
  // The program's own cables are never remembered as the user's default.
  if (saved.is_null() && current.is_string() && current.get<std::string>().find(PRODUCT_WORD) == std::string::npos) {
    saved = current;
  }
  world["defaults"][flow_key(flow)] = name;
  return {};
}

void restore_default_in(Json& world, DataFlow flow) {
  // The saved name is cleared even if its device is no longer listed; the current default then
  // stays as it is. Having nothing saved is not an error.
  Json saved = std::exchange(world["saved_defaults"][flow_key(flow)], nullptr);
  if (saved.is_string() && listed(world[devices_key(flow)], saved.get<std::string>())) {
    world["defaults"][flow_key(flow)] = saved;
  }
}

// Audio integration whose state lives in the shared world, reached through callbacks passed to
// change(). Each override that returns a Result first asks injected_failure under its own
// operation name, so a planned failure comes back before that operation alters its data. The tool
// modes return process exit codes and apply the same helper functions to the same world.
class SimAudioIntegration final : public AudioIntegration {
 public:
  explicit SimAudioIntegration(std::shared_ptr<SimWorld> world) : world_(std::move(world)) {}

  Result<std::vector<AppSession>> list_app_sessions() override {
    return world_->change([](Json& world) -> Result<std::vector<AppSession>> {
      if (auto failure = injected_failure(world, "list_app_sessions")) return vindle_core::fail(*failure);
      return records_of<AppSession>(world["apps"]);
    });
  }

  Result<void> set_process_volume(std::uint32_t pid, float volume) override {
    // Never above full scale (nor below silence), whatever the caller asks.
    const float level = volume > 1.0f ? 1.0f : (volume > 0.0f ? volume : 0.0f);
    // NaN fails both comparisons above and so becomes 0; 1.7 becomes 1.
    return change_session("set_process_volume", pid, [&](Json& session) { session["volume"] = level; });
  }

  Result<void> set_process_mute(std::uint32_t pid, bool muted) override {
    return change_session("set_process_mute", pid, [&](Json& session) { session["muted"] = muted; });
  }

  Result<void> set_process_device(std::uint32_t pid, const std::optional<std::string>& device) override {
    return world_->change([&](Json& world) -> Result<void> {
      if (auto failure = injected_failure(world, "set_process_device")) return vindle_core::fail(*failure);
      // A named device must exist, while an absent one skips the check and clears the session's
      // choice.
      if (device && !listed(world["playback_devices"], *device)) {
        return vindle_core::fail(fmt::format("no output device named {}", *device));
      }
      // A process without a session is accepted here and changes nothing, unlike in
      // change_session, which reports it. Null stands for no chosen device.
      if (Json* session = find_by(world["apps"], "pid", pid)) (*session)["device"] = device ? Json(*device) : Json();
      return {};
    });
  }

  Result<std::vector<MediaSession>> list_media_sessions() override {
    return world_->change([](Json& world) -> Result<std::vector<MediaSession>> {
      if (auto failure = injected_failure(world, "list_media_sessions")) return vindle_core::fail(*failure);
      return records_of<MediaSession>(world["media"]);
    });
  }

  Result<void> send_media_command(const std::optional<std::string>& id, const std::string& cmd) override {
    return world_->change([&](Json& world) -> Result<void> {
      if (auto failure = injected_failure(world, "send_media_command")) return vindle_core::fail(*failure);
      Json* session = nullptr;
      // A given id must match a listed player; without one the command goes to the player named by
      // "current_media", and each case has its own error.
      if (id) {
        session = find_by(world["media"], "id", *id);
        if (!session) return vindle_core::fail(fmt::format("{} is not playing anymore", *id));
      } else {
        session = world["current_media"].is_string() ? find_by(world["media"], "id", world["current_media"]) : nullptr;
        if (!session) return vindle_core::fail("nothing is playing");
      }
      // Checked after the lookup, so a missing player is reported ahead of an unknown command.
      if (cmd != "play_pause" && cmd != "next" && cmd != "prev") {
        return vindle_core::fail(fmt::format("unknown media command {}", cmd));
      }
      if (session->value("refuse", false)) {
        return vindle_core::fail(fmt::format("{} refused the command", session->value("app", "")));
      }
      // Only play_pause changes the player, and a missing "playing" counts as paused, so it turns
      // to true. next and prev leave their trace only in the list below.
      if (cmd == "play_pause") (*session)["playing"] = !session->value("playing", false);
      // Refused and unknown commands have returned by now, so this list holds accepted ones only,
      // in order.
      world["media_commands"].push_back({{"id", session->value("id", "")}, {"cmd", cmd}});
      return {};
    });
  }

  Result<void> set_default_device(DataFlow flow, const std::string& name) override {
    return world_->change([&](Json& world) -> Result<void> {
      if (auto failure = injected_failure(world, "set_default_device")) return vindle_core::fail(*failure);
      return set_default_in(world, flow, name);
    });
  }

  Result<void> restore_default_device(DataFlow flow) override {
    return world_->change([&](Json& world) -> Result<void> {
      if (auto failure = injected_failure(world, "restore_default_device")) return vindle_core::fail(*failure);
      restore_default_in(world, flow);
      return {};
    });
  }

  // A default that is not a string leaves its name unset, and the saved flags tell whether a
  // remembered default is waiting to be restored.
  DefaultStatus read_default_status() override {
    return world_->change([](Json& world) {
      DefaultStatus status;
      for (DataFlow flow : {DataFlow::Playback, DataFlow::Recording}) {
        const Json& current = world["defaults"][flow_key(flow)];
        const bool saved = !world["saved_defaults"][flow_key(flow)].is_null();
        auto& name = flow == DataFlow::Playback ? status.playback : status.recording;
        if (current.is_string()) name = current.get<std::string>();
        (flow == DataFlow::Playback ? status.saved_playback : status.saved_recording) = saved;
      }
      return status;
    });
  }

  Result<void> set_autostart_entry(bool on) override {
    return world_->change([&](Json& world) -> Result<void> {
      if (auto failure = injected_failure(world, "set_autostart_entry")) return vindle_core::fail(*failure);
      world["autostart"] = on;
      return {};
    });
  }

  bool autostart_entry_exists() override {
    return world_->change([](Json& world) { return world.value("autostart", false); });
  }

  Result<std::vector<Cable>> ensure_cables(const std::vector<std::string>& names) override {
    return world_->change([&](Json& world) -> Result<std::vector<Cable>> {
      if (auto failure = injected_failure(world, "ensure_cables")) return vindle_core::fail(*failure);
      // Not elevated, so creating a missing cable is subject to the admin prompt setting.
      return ensure_in(world, names, false);
    });
  }

  Result<void> remove_cables_via_helper(const std::vector<std::string>& instances) override {
    return world_->change([&](Json& world) -> Result<void> {
      if (auto failure = injected_failure(world, "remove_cables_via_helper")) return vindle_core::fail(*failure);
      // One prompt covers the whole list, and declining it removes nothing.
      if (declined(world)) return vindle_core::fail("Windows did not allow it (the admin prompt was declined)");
      for (const std::string& instance : instances) {
        // The first failure ends the loop; cables removed before it stay removed.
        if (auto removed = remove_cable_in(world, instance); !removed) return removed;
      }
      return {};
    });
  }

  Result<Cable> rename_cable_via_helper(const std::string& instance, const std::string& name) override {
    return world_->change([&](Json& world) -> Result<Cable> {
      if (auto failure = injected_failure(world, "rename_cable_via_helper")) return vindle_core::fail(*failure);
      if (declined(world)) return vindle_core::fail("Windows did not allow it (the admin prompt was declined)");
      return rename_cable_in(world, instance, name);
    });
  }

  std::vector<Cable> list_cables() override {
    auto cables = world_->change([](Json& world) { return records_of<Cable>(world["cables"]); });
    // Sorted as text, which equals number order as long as the padded numbers have four digits.
    std::sort(cables.begin(), cables.end(), [](const Cable& a, const Cable& b) { return a.instance < b.instance; });
    return cables;
  }

  DriverStatus check_driver(const std::filesystem::path& folder) override {
    DriverStatus status = world_->change([](Json& world) {
      DriverStatus out;
      const Json& driver = world["driver"];
      out.installed = driver.value("installed", false);
      out.test_mode = driver.value("test_mode", false);
      // Anything but a boolean leaves secure_boot at its initial value, so an unknown state is not
      // read as off.
      if (driver.contains("secure_boot") && driver["secure_boot"].is_boolean()) out.secure_boot = driver["secure_boot"].get<bool>();
      return out;
    });
    // Looked up from the given folder and not from the world, so it is filled in after the change
    // has finished.
    status.bundled = bundled_driver_inf(folder).has_value();
    return status;
  }

  Result<std::vector<Cable>> install_driver_via_helper(const std::filesystem::path&,
                                                       const std::vector<std::string>& names) override {
    return world_->change([&](Json& world) -> Result<std::vector<Cable>> {
      if (auto failure = injected_failure(world, "install_driver_via_helper")) return vindle_core::fail(*failure);
      // The prompt is settled in this step, which is why the cables below are ensured as elevated
      // and it is not consulted twice.
      if (auto installed = install_driver_in(world, false); !installed) return installed.failure();
      return ensure_in(world, names, true);
    });
  }

  std::filesystem::path exe_dir() override {
    // The callback returns a copy of the value, so it can be examined after change() has ended.
    auto configured = world_->change([](Json& world) { return world["exe_dir"]; });
    if (configured.is_string()) return configured.get<std::string>();
    return running_exe_dir();
  }

  int cable_cli(const std::vector<std::string>& words) override {
    // Success prints nothing; a failure goes to stderr as one line and gives exit code 1.
    auto done = world_->change([&](Json& world) -> Result<void> { return run_helper(world, words); });
    if (done) return 0;
    std::fprintf(stderr, "%s\n", done.error().c_str());
    return 1;
  }

  int print_defaults() override {
    const DefaultStatus status = read_default_status();
    for (DataFlow flow : {DataFlow::Playback, DataFlow::Recording}) {
      const auto& name = flow == DataFlow::Playback ? status.playback : status.recording;
      // The world keeps one default per flow, so the three roles print the same device, for
      // example "playback console: Headset".
      for (const char* role : {"console", "multimedia", "communications"}) {
        std::printf("%s %s: %s\n", flow_key(flow), role, name ? name->c_str() : "(none)");
      }
    }
    return 0;
  }

  int install_system() override {
    auto cables = world_->change([&](Json& world) -> Result<std::vector<Cable>> {
      if (!world["driver"].value("installed", false)) {
        if (auto installed = install_driver_in(world, true); !installed) return installed.failure();
      }
      // The order matters: index 0 is used for playback and index 1 for recording below.
      return ensure_in(world, {"Desktop", "Mic"}, true);
    });
    // Failing to get the cables is reported but still exits with 0, and the defaults stay
    // untouched. Only a failure to set the defaults gives 1.
    if (!cables) {
      std::fprintf(stderr, "Auravindle devices not created: %s\n", cables.error().c_str());
      return 0;
    }
    auto defaults = world_->change([&](Json& world) -> Result<void> {
      // Playback is set first; if that fails, the recording default is not attempted.
      if (auto set = set_default_in(world, DataFlow::Playback, cables.value()[0].playback); !set) return set;
      return set_default_in(world, DataFlow::Recording, cables.value()[1].capture);
    });
    if (!defaults) {
      std::fprintf(stderr, "could not set the default devices: %s\n", defaults.error().c_str());
      return 1;
    }
    return 0;
  }

  int restore_saved_defaults() override {
    // Both results are taken before they are combined, so a failed playback restore does not skip
    // the recording one.
    const bool playback = restore_default_device(DataFlow::Playback).ok();
    const bool recording = restore_default_device(DataFlow::Recording).ok();
    return playback && recording ? 0 : 1;
  }

  int uninstall_system() override {
    // Defaults go back first, while the cables they may point to still exist.
    bool ok = restore_saved_defaults() == 0;
    world_->change([&](Json& world) {
      // The removal stands left of &&, so it runs even after an earlier one has failed. The loop
      // walks a separate vector of records because each removal erases from world["cables"].
      for (const Cable& cable : records_of<Cable>(world["cables"])) ok = remove_cable_in(world, cable.instance).ok() && ok;
      world["driver"]["installed"] = false;
    });
    return ok ? 0 : 1;
  }

 private:
  // Finds the session and runs fn on it within a single change(), so the pointer from find_by is
  // not kept beyond it. fn is not called when a failure is injected or the process has no session.
  template <class Fn>
  Result<void> change_session(std::string_view operation, std::uint32_t pid, Fn&& fn) {
    return world_->change([&](Json& world) -> Result<void> {
      if (auto failure = injected_failure(world, operation)) return vindle_core::fail(*failure);
      Json* session = find_by(world["apps"], "pid", pid);
      if (!session) return vindle_core::fail(fmt::format("no audio session for process {}", pid));
      fn(*session);
      return {};
    });
  }

  // The elevated helper's subcommands, applied to the world.
  static Result<void> run_helper(Json& world, const std::vector<std::string>& words) {
    static const std::string usage =
        "usage: --cable create <name>... | rename <instance> <name> | remove <instance>... | install-driver <inf> "
        "[<name>...] | remove-driver <instance>...";
    std::vector<std::string> rest;
    // Drops --out together with the word after it, wherever they stand: "create --out a.json Mic"
    // becomes "create Mic".
    for (std::size_t i = 0; i < words.size(); ++i) {
      if (words[i] == "--out") {
        ++i;  // the answer file belongs to the real helper
        continue;
      }
      rest.push_back(words[i]);
    }
    if (rest.empty()) return vindle_core::fail(usage);
    const std::string verb = rest.front();
    const std::vector<std::string> args(rest.begin() + 1, rest.end());
    if (verb == "create") {
      // The helper counts as elevated, so the prompt setting is not consulted. With no names this
      // creates nothing and succeeds.
      auto made = ensure_in(world, args, true);
      return made ? Result<void>() : Result<void>(made.failure());
    }
    if (verb == "remove" || verb == "remove-driver") {
      // An early return on failure also means remove-driver leaves the driver marked as installed
      // unless each listed cable was removed.
      for (const std::string& instance : args) {
        if (auto removed = remove_cable_in(world, instance); !removed) return removed;
      }
      if (verb == "remove-driver") world["driver"]["installed"] = false;
      return {};
    }
    // A wrong number of arguments matches no branch and falls through to the usage text, as an
    // unknown verb does.
    if (verb == "rename" && args.size() == 2) {
      auto renamed = rename_cable_in(world, args[0], args[1]);
      return renamed ? Result<void>() : Result<void>(renamed.failure());
    }
    if (verb == "install-driver" && !args.empty()) {
      if (auto installed = install_driver_in(world, true); !installed) return installed;
      // The first argument, the inf, must be present but is not read; the cable names start at the
      // second. With none given only the driver is installed.
      auto made = ensure_in(world, std::vector<std::string>(args.begin() + 1, args.end()), true);
      return made ? Result<void>() : Result<void>(made.failure());
    }
    return vindle_core::fail(usage);
  }

  // Shared with the other holders of the world, so changes made here are visible to them.
  std::shared_ptr<SimWorld> world_;
};

}  // namespace

std::unique_ptr<AudioIntegration> make_sim_audio_integration(std::shared_ptr<SimWorld> world) {
  return std::make_unique<SimAudioIntegration>(std::move(world));
}

}  // namespace vindle_ui::sim
