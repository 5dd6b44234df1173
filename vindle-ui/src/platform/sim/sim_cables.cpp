// The simulated virtual cables and their driver: a cable device brings a playback and a
// capture endpoint into the sim world; the set-up tool modes act on the same world.

#include <algorithm>
#include <cctype>
#include <cstdio>

#include <fmt/format.h>

#include "sim_backends.hpp"
#include "system_audio/default_devices.hpp"
#include "vindle_ui/record_info.hpp"

namespace vindle_ui::sim {

namespace {

using vindle_core::Result;

// Start of the instance ids made here: create_cable_in appends a four-digit number,
// instance_number skips the prefix by its length, and remove_cable_in refuses ids without it. The
// doubled backslashes are C++ escapes, so the text itself holds single ones.
constexpr std::string_view INSTANCE_PREFIX = "ROOT\\MEDIA\\";
constexpr std::string_view PRODUCT_WORD = "Auravindle";

// The lambda takes unsigned char because std::tolower is undefined for negative values, which a
// plain char can hold for non-ASCII bytes.
std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

// An absent admin_prompt counts as accepted; only the exact text "decline" refuses.
bool declined(const Json& world) { return world.value("admin_prompt", "accept") == "decline"; }

// An endpoint of a cable device: its topology names the device as the system does.
Json cable_endpoint(std::string_view direction, std::size_t number, const std::string& name) {
  // Number 3 with direction "playback" gives the id "cable-0003-playback" and the topology
  // "root#media#0003". Both endpoints of a cable share the topology, so the direction is what
  // keeps their ids apart.
  return {{"id", fmt::format("cable-{:04}-{}", number, direction)},
          {"name", name},
          {"topology", fmt::format("root#media#{:04}", number)}};
}

void erase_endpoint(Json& endpoints, const std::string& name) {
  // A world without this device list has nothing to erase. Matching is by display name, so every
  // entry with that name goes; entries that are not objects stay.
  if (!endpoints.is_array()) return;
  endpoints.erase(std::remove_if(endpoints.begin(), endpoints.end(),
                                 [&](const Json& entry) { return entry.is_object() && entry.value("name", "") == name; }),
                  endpoints.end());
}

// Expects an id that begins with INSTANCE_PREFIX, because that many characters are skipped
// unchecked. The digits after it are read as decimal, so an ending of 0012 gives 12.
std::size_t instance_number(const std::string& instance) {
  return static_cast<std::size_t>(std::atoi(instance.c_str() + INSTANCE_PREFIX.size()));
}

// A new cable with its two endpoints, which the device lists then show.
Cable create_cable_in(Json& world, const std::string& name) {
  // The new number is one above the highest in use, and gaps are not filled: with 0001 and 0003
  // present the next cable is 0004. The first cable gets 0001.
  std::size_t number = 1;
  for (const Cable& cable : records_of<Cable>(world["cables"])) number = std::max(number, instance_number(cable.instance) + 1);
  Cable cable{name, fmt::format("Speakers ({} {})", PRODUCT_WORD, name),
              fmt::format("Microphone ({} {})", PRODUCT_WORD, name), fmt::format("{}{:04}", INSTANCE_PREFIX, number)};
  // The record is stored in its own JSON text form, the shape records_of<Cable> reads back.
  world["cables"].push_back(Json::parse(vindle_core::to_json_text(cable)));
  world["playback_devices"].push_back(cable_endpoint("playback", number, cable.playback));
  world["recording_devices"].push_back(cable_endpoint("capture", number, cable.capture));
  return cable;
}

Result<void> remove_cable_in(Json& world, const std::string& instance) {
  Json& cables = world["cables"];
  const bool ours = lower(instance).starts_with(lower(INSTANCE_PREFIX));
  auto it = std::find_if(cables.begin(), cables.end(),
                         [&](const Json& entry) { return entry.value("instance", "") == instance; });
  // An id that is unknown or outside INSTANCE_PREFIX fails here, before anything is erased.
  if (!ours || it == cables.end()) return vindle_core::fail(fmt::format("{} is not an Auravindle cable", instance));
  // The endpoints go first because their names are read through `it`, which erasing the cable
  // invalidates.
  erase_endpoint(world["playback_devices"], it->value("playback", ""));
  erase_endpoint(world["recording_devices"], it->value("capture", ""));
  cables.erase(it);
  return {};
}

// The cable keeps its instance id; only its names change.
Result<Cable> rename_cable_in(Json& world, const std::string& instance, const std::string& name) {
  // Renaming is a removal followed by a creation, since the endpoint names are built from the
  // cable name. An unknown instance fails in the removal, so no new cable appears for it.
  if (auto removed = remove_cable_in(world, instance); !removed) return removed.failure();
  Cable cable = create_cable_in(world, name);
  // create_cable_in has assigned a fresh number, so the old id is put back in the stored record,
  // which is the last one just pushed, and in the copy returned to the caller.
  world["cables"].back()["instance"] = instance;
  cable.instance = instance;
  return cable;
}

// One cable per name in order, reusing each existing cable for one name at most.
Result<std::vector<Cable>> ensure_in(Json& world, const std::vector<std::string>& names, bool elevated) {
  std::vector<Cable> existing = records_of<Cable>(world["cables"]);
  // Marks cables already matched to a name. With one existing "Mic" and the names "Mic" and "mic",
  // the first takes it and the second gets a new cable, as the comparison ignores case.
  std::vector<bool> used(existing.size(), false);
  std::vector<std::optional<Cable>> found(names.size());
  bool missing = false;
  for (std::size_t i = 0; i < names.size(); ++i) {
    for (std::size_t k = 0; k < existing.size(); ++k) {
      if (!used[k] && lower(existing[k].name) == lower(names[i])) {
        used[k] = true;
        found[i] = existing[k];
        break;
      }
    }
    missing = missing || !found[i];
  }
  // The driver and the prompt matter only when a cable has to be created; if every name was
  // matched, the call succeeds even with the driver absent. All these checks come before the first
  // creation, so a refusal leaves no partial set behind.
  if (missing) {
    if (!world["driver"].value("installed", false)) return vindle_core::fail("the Auravindle cable driver is not installed");
    if (!world["driver"].value("test_mode", false)) {
      return vindle_core::fail("Windows can't load the Auravindle cable driver: test mode is off");
    }
    if (!elevated && declined(world)) return vindle_core::fail("Windows did not allow it (the admin prompt was declined)");
  }
  std::vector<Cable> out;
  // Results stand in the order of the names, whether reused or new; install_system relies on this
  // when it picks cables by index.
  for (std::size_t i = 0; i < names.size(); ++i) out.push_back(found[i] ? *found[i] : create_cable_in(world, names[i]));
  return out;
}

// Being elevated skips the admin prompt but not the test mode check. Installing over an installed
// driver succeeds again and changes nothing.
Result<void> install_driver_in(Json& world, bool elevated) {
  if (!world["driver"].value("test_mode", false)) {
    return vindle_core::fail("Windows can't load the Auravindle cable driver: test mode is off, so it was not installed");
  }
  if (!elevated && declined(world)) return vindle_core::fail("Windows did not allow it (the admin prompt was declined)");
  world["driver"]["installed"] = true;
  return {};
}

// Each operation runs its work inside world_->change and leaves the rules to the free functions
// above. The calls an ordinary process makes first look for an injected failure under their own
// name, then honour the simulated admin prompt; the set-up tool modes do neither and act as
// already elevated.
class SimCables final : public system_audio::CableOperations {
 public:
  explicit SimCables(std::shared_ptr<SimWorld> world) : world_(std::move(world)) {}

  Result<std::vector<Cable>> ensure_cables(const std::vector<std::string>& names) override {
    return world_->change([&](Json& world) -> Result<std::vector<Cable>> {
      if (auto failure = injected_failure(world, "ensure_cables")) return vindle_core::fail(*failure);
      return ensure_in(world, names, false);
    });
  }

  Result<void> remove_cables_via_helper(const std::vector<std::string>& instances) override {
    return world_->change([&](Json& world) -> Result<void> {
      if (auto failure = injected_failure(world, "remove_cables_via_helper")) return vindle_core::fail(*failure);
      if (declined(world)) return vindle_core::fail("Windows did not allow it (the admin prompt was declined)");
      // Stops at the first instance that can't be removed; those before it have already been
      // erased from the world passed in.
      for (const std::string& instance : instances) {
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
    // Text order equals numeric order here because the numbers are padded to four digits: 0002
    // sorts before 0010.
    std::sort(cables.begin(), cables.end(), [](const Cable& a, const Cable& b) { return a.instance < b.instance; });
    return cables;
  }

  DriverStatus check_driver(const std::filesystem::path& folder) override {
    DriverStatus status = world_->change([](Json& world) {
      DriverStatus out;
      const Json& driver = world["driver"];
      out.installed = driver.value("installed", false);
      out.test_mode = driver.value("test_mode", false);
      // Without a boolean in the world, secure_boot keeps the value DriverStatus starts with, so a
      // missing entry is not reported as false.
      if (driver.contains("secure_boot") && driver["secure_boot"].is_boolean()) out.secure_boot = driver["secure_boot"].get<bool>();
      return out;
    });
    // The bundled driver is looked up in the folder given by the caller, not in the world.
    status.bundled = bundled_driver_inf(folder).has_value();
    return status;
  }

  Result<std::vector<Cable>> install_driver_via_helper(const std::filesystem::path&,
                                                       const std::vector<std::string>& names) override {
    return world_->change([&](Json& world) -> Result<std::vector<Cable>> {
      if (auto failure = injected_failure(world, "install_driver_via_helper")) return vindle_core::fail(*failure);
      // The prompt is asked once, here. ensure_in then runs as elevated, so one acceptance covers
      // both the driver and its cables.
      if (auto installed = install_driver_in(world, false); !installed) return installed.failure();
      return ensure_in(world, names, true);
    });
  }

  std::filesystem::path exe_dir() override {
    auto configured = world_->change([](Json& world) { return world["exe_dir"]; });
    // A path set in the world overrides the directory of the running program.
    if (configured.is_string()) return configured.get<std::string>();
    return running_exe_dir();
  }

  int cable_cli(const std::vector<std::string>& words) override {
    // The outcome becomes a process exit code: 0 on success, 1 with the message on stderr.
    auto done = world_->change([&](Json& world) -> Result<void> { return run_helper(world, words); });
    if (done) return 0;
    std::fprintf(stderr, "%s\n", done.error().c_str());
    return 1;
  }

  int install_system(system_audio::DefaultDevices& defaults) override {
    auto cables = world_->change([&](Json& world) -> Result<std::vector<Cable>> {
      if (!world["driver"].value("installed", false)) {
        if (auto installed = install_driver_in(world, true); !installed) return installed.failure();
      }
      // Desktop must stay first and Mic second, as the default devices below are taken by these
      // positions.
      return ensure_in(world, {"Desktop", "Mic"}, true);
    });
    // Missing cables are reported on stderr but still exit with 0; only a failure to set the
    // default devices exits with 1.
    if (!cables) {
      std::fprintf(stderr, "Auravindle devices not created: %s\n", cables.error().c_str());
      return 0;
    }
    auto set = defaults.set_default_device(DataFlow::Playback, cables.value()[0].playback);
    // Tried only when the playback default was set, so the error printed is that of the first
    // failing step.
    if (set) set = defaults.set_default_device(DataFlow::Recording, cables.value()[1].capture);
    if (!set) {
      std::fprintf(stderr, "could not set the default devices: %s\n", set.error().c_str());
      return 1;
    }
    return 0;
  }

  int uninstall_system(system_audio::DefaultDevices& defaults) override {
    // The saved defaults are restored before the cables are removed, while the cable endpoints are
    // still in the device lists.
    bool ok = defaults.restore_saved_defaults() == 0;
    world_->change([&](Json& world) {
      // The removal stands left of && so that it runs for each cable even after an earlier one has
      // failed; the failure still shows in the exit code.
      for (const Cable& cable : records_of<Cable>(world["cables"])) ok = remove_cable_in(world, cable.instance).ok() && ok;
      world["driver"]["installed"] = false;
    });
    return ok ? 0 : 1;
  }

 private:
  // The elevated helper's subcommands, applied to the world.
  static Result<void> run_helper(Json& world, const std::vector<std::string>& words) {
    static const std::string usage =
        "usage: --cable create <name>... | rename <instance> <name> | remove <instance>... | install-driver <inf> "
        "[<name>...] | remove-driver <instance>...";
    std::vector<std::string> rest;
    // Drops "--out" and the word after it wherever they stand: "create Desk --out a.json" leaves
    // "create Desk". A trailing "--out" with no value simply ends the loop.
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
      auto made = ensure_in(world, args, true);
      return made ? Result<void>() : Result<void>(made.failure());
    }
    if (verb == "remove" || verb == "remove-driver") {
      for (const std::string& instance : args) {
        if (auto removed = remove_cable_in(world, instance); !removed) return removed;
      }
      // Reached only when every listed instance was removed, so a failed removal leaves the driver
      // marked as installed.
      if (verb == "remove-driver") world["driver"]["installed"] = false;
      return {};
    }
    if (verb == "rename" && args.size() == 2) {
      auto renamed = rename_cable_in(world, args[0], args[1]);
      return renamed ? Result<void>() : Result<void>(renamed.failure());
    }
    if (verb == "install-driver" && !args.empty()) {
      if (auto installed = install_driver_in(world, true); !installed) return installed;
      // The first argument is the driver file, which the simulation does not open; the rest are
      // cable names. With no names, only the driver is installed.
      auto made = ensure_in(world, std::vector<std::string>(args.begin() + 1, args.end()), true);
      return made ? Result<void>() : Result<void>(made.failure());
    }
    // An unknown verb ends here, and so does a known one with the wrong number of arguments, such
    // as a rename without the new name.
    return vindle_core::fail(usage);
  }

  std::shared_ptr<SimWorld> world_;
};

}  // namespace

std::unique_ptr<system_audio::CableOperations> make_sim_cables(std::shared_ptr<SimWorld> world) {
  return std::make_unique<SimCables>(std::move(world));
}

}  // namespace vindle_ui::sim
