// The set-up tool modes: the Desktop and Mic cables made the default devices, and all of it
// taken away again.

#include <cstdio>

#include "cable_system.hpp"

namespace vindle::system_audio {

namespace {

// The order counts: install_system takes the first as the playback default and the second as the
// recording default.
constexpr std::array<std::string_view, 2> SYSTEM_CABLES{"Desktop", "Mic"};

void report(const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); }

}  // namespace

// Creates only the cables that are missing, then makes them the defaults. Cables that could not be
// created are reported but still give exit code 0; 1 means that a default could not be set.
int CableSystem::install_system() {
  const std::vector<Cable> cables = list_cables();
  std::vector<std::string> missing;
  for (std::string_view name : SYSTEM_CABLES) {
    if (!find_cable_by_name(cables, name)) missing.emplace_back(name);
  }
  if (!missing.empty()) {
    const auto inf = s_.driver.driver_package_inf(exe_dir());
    // The driver is added only when its package is at hand, test signing is on and no package is
    // published yet. Otherwise the cables are asked for without installing a driver.
    const bool add_driver = inf && s_.driver.test_signing_on() && s_.driver.published_driver_packages().empty();
    auto created = add_driver ? install_driver_via_helper(*inf, missing) : ensure_cables(missing);
    if (!created) {
      report("Auravindle devices not created: " + created.error());
      return 0;
    }
  }
  // Listed again because the first list predates the creation; this also checks that both cables
  // really turned up.
  const std::vector<Cable> now = list_cables();
  const auto desktop = find_cable_by_name(now, SYSTEM_CABLES[0]);
  const auto mic = find_cable_by_name(now, SYSTEM_CABLES[1]);
  if (!desktop || !mic) {
    report("Auravindle devices are missing after creation");
    return 0;
  }
  if (auto kept = s_.devices.keep_across_restarts(); !kept) report(kept.error());
  // Both flows are tried even if the first fails; when both fail, only the playback error is
  // reported.
  const auto playback = s_.defaults.set_default_device(DataFlow::Playback, desktop->playback);
  const auto recording = s_.defaults.set_default_device(DataFlow::Recording, mic->capture);
  if (!playback || !recording) {
    report("could not set the default devices: " + (!playback ? playback.error() : recording.error()));
    return 1;
  }
  return 0;
}

int CableSystem::uninstall_system() {
  // The defaults go back while the cables still exist, because a role is put back only if its
  // default is still one of the program's own devices.
  bool failed = s_.defaults.restore_saved_defaults() != 0;
  std::vector<std::string> instances;
  for (const Cable& cable : list_cables()) instances.push_back(cable.instance);
  if (!s_.driver.published_driver_packages().empty()) {
    std::vector<std::string> arguments{"remove-driver"};
    arguments.insert(arguments.end(), instances.begin(), instances.end());
    // The call stands left of the "or" so that it runs even after an earlier failure; the other
    // order would skip the removal.
    failed = !run_elevated_helper(arguments).ok() || failed;
  } else if (!instances.empty()) {
    failed = !remove_cables_via_helper(instances).ok() || failed;
  }
  if (auto forgotten = s_.devices.stop_keeping_across_restarts(); !forgotten) {
    report(forgotten.error());
    failed = true;
  }
  return failed ? 1 : 0;
}

}  // namespace vindle::system_audio
