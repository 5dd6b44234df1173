#pragma once
// The program's virtual cables: creating, renaming and removing their devices (in the cable
// helper), the helper itself at both ends, the operations behind the cable commands, and the
// set-up tool modes.

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "cable_driver.hpp"
#include "cables.hpp"
#include "default_devices.hpp"
#include "sleeper.hpp"
#include "vindle_core/json_read.hpp"
#include "vindle_core/result.hpp"
#include "vindle_services/audio_endpoints.hpp"
#include "vindle_services/cable_devices.hpp"
#include "vindle_services/cable_helper_host.hpp"
#include "vindle_services/host_system.hpp"

namespace vindle::system_audio {

inline constexpr std::string_view CABLE_HELPER_USAGE =
    "usage: --cable create <name>... | rename <instance> <name> | remove <instance>... | install-driver <inf> "
    "[<name>...] | remove-driver <instance>...";

// How long the wait for a new device's endpoints looks, and from which attempt on a pair that
// still shows an older name is taken.
inline constexpr int ENDPOINT_ATTEMPTS = 60;
inline constexpr int ANY_PAIR_FROM_ATTEMPT = 40;
inline constexpr std::chrono::milliseconds ENDPOINT_PAUSE{200};
// The pause before the defaults that new devices took are put back.
inline constexpr std::chrono::milliseconds SETTLE_PAUSE{500};

// The helper's argument words: the answer file after the first "--out", the rest in order.
struct HelperWords {
  std::optional<std::string> answer_path;
  std::vector<std::string> rest;
};
HelperWords split_helper_words(const std::vector<std::string>& words);

// Each argument as one token of a Windows command line: quotes dropped, put in quotes, a run of
// backslashes before the closing quote doubled.
std::vector<std::string> quote_helper_args(const std::vector<std::string>& arguments);

// The helper's answer file text: {"ok":[cables]} or {"error":text}.
std::string helper_answer_text(const vindle_core::Result<std::vector<Cable>>& answer);

struct CableSeams {
  AudioEndpoints& endpoints;
  DefaultDevices& defaults;
  CableDeviceStore& devices;
  CableHelperHost& helper;
  CableDriver& driver;
  Sleeper& sleeper;
  HostSystem system;
};

class CableSystem {
 public:
  explicit CableSystem(CableSeams seams) : s_(seams) {}

  std::vector<Cable> list_cables() { return system_audio::list_cables(s_.endpoints); }

  // --- the devices (run in the helper) ---
  vindle_core::Result<Cable> wait_for_cable_endpoints(const std::string& instance, const std::string& name);
  vindle_core::Result<Cable> create_cable_device(const std::string& name);
  vindle_core::Result<std::vector<Cable>> create_cable_devices(const std::vector<std::string>& names);
  vindle_core::Result<void> remove_cable_device(const std::string& instance);
  vindle_core::Result<Cable> rename_cable_device(const std::string& instance, const std::string& name);

  // --- the helper at both ends ---
  int cable_cli(const std::vector<std::string>& words);
  vindle_core::Result<vindle_core::Json> run_elevated_helper(const std::vector<std::string>& arguments);

  // --- the operations behind the commands ---
  vindle_core::Result<std::vector<Cable>> ensure_cables(const std::vector<std::string>& names);
  vindle_core::Result<void> remove_cables_via_helper(const std::vector<std::string>& instances);
  vindle_core::Result<Cable> rename_cable_via_helper(const std::string& instance, const std::string& name);
  vindle_core::Result<std::vector<Cable>> install_driver_via_helper(const std::filesystem::path& inf,
                                                                    const std::vector<std::string>& names);
  DriverStatus check_driver(const std::filesystem::path& folder) { return s_.driver.check_driver(folder); }
  std::optional<std::filesystem::path> driver_package_inf(const std::filesystem::path& folder) {
    return s_.driver.driver_package_inf(folder);
  }
  std::filesystem::path exe_dir();

  // --- the set-up tool modes; each gives the exit code ---
  int install_system();
  int uninstall_system();

 private:
  vindle_core::Result<std::vector<Cable>> run_helper_words(const std::vector<std::string>& rest);
  vindle_core::Result<std::vector<Cable>> remove_each(const std::vector<std::string>& instances);

  CableSeams s_;
};

}  // namespace vindle::system_audio
