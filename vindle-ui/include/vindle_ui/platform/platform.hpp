#pragma once
// The set of seams the shell and the commands reach the system through, picked once at
// start-up: AURAVINDLE_PLATFORM=sim selects the simulation, unset the real system.

#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

#include "vindle_core/result.hpp"
#include "vindle_ui/engine_host.hpp"
#include "vindle_ui/platform/audio_integration.hpp"
#include "vindle_ui/platform/global_shortcuts.hpp"
#include "vindle_ui/platform/host_system.hpp"
#include "vindle_ui/platform/remote_network.hpp"
#include "vindle_ui/platform/save_dialog.hpp"
#include "vindle_ui/platform/updater.hpp"
#include "vindle_ui/platform/voicemeeter_import.hpp"

namespace vindle_ui {

struct Platform {
  bool simulated = false;  // the simulation rather than the real system
  HostSystem system = HostSystem::Linux;  // whose words the texts use
  std::unique_ptr<EngineHost> engine;
  std::unique_ptr<AudioIntegration> audio;
  std::unique_ptr<RemoteNetwork> network;
  std::unique_ptr<VoicemeeterImport> voicemeeter;
  std::unique_ptr<Updater> updater;
  std::unique_ptr<GlobalShortcuts> shortcuts;
  std::unique_ptr<SaveDialog> save_dialog;
};

// The real system: what is built in so far, and for the rest backends that answer that it
// is not built into this binary yet.
Platform make_linux_platform();

// The simulated system. With a folder its state lives in "world.json" there, shared with
// every process given the same folder (a tool mode, a test); without one it lives in memory.
Platform make_sim_platform(std::optional<std::filesystem::path> world_folder);

// By name: "" for the real system, "sim" for the simulation (its folder from
// AURAVINDLE_SIM_DIR); any other name fails with a sentence.
vindle_core::Result<Platform> make_platform(std::string_view name);

// The sentence of a seam whose backend is not in this binary yet: "{} is not built into this binary yet".
std::string not_built(std::string_view what);

// The path of the running executable; failure: the system's error text "{} (os error {})".
vindle_core::Result<std::filesystem::path> running_executable();
// The folder of the running executable; empty when it cannot be had.
std::filesystem::path running_exe_dir();

}  // namespace vindle_ui
