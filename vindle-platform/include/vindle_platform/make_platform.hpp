#pragma once
// The platform backends, one of which main() picks once at start-up: AURAVINDLE_PLATFORM=sim
// selects the simulation, unset the real system.

#include <filesystem>
#include <optional>
#include <string_view>

#include "vindle_core/result.hpp"
#include "vindle_services/build_context.hpp"
#include "vindle_services/platform.hpp"

namespace vindle {

// The real system, with the window system's seams the desktop shell gives it.
Platform make_linux_platform(WindowSeams window);

// The simulated system, window seams included. With a folder its state lives in "world.json"
// there, shared with every process given the same folder (a tool mode, a test); without one it
// lives in memory.
Platform make_sim_platform(std::optional<std::filesystem::path> world_folder);

// Points the updater at the simulation's release feed and trusts the key it signs with; a build's
// own key never trusts it. Only the test host does this.
void use_sim_feed(UpdaterSettings& settings);

// By name: "" for the real system (with window), "sim" for the simulation (its folder from
// AURAVINDLE_SIM_DIR, window unused); any other name fails with a sentence.
vindle_core::Result<Platform> make_platform(std::string_view name, WindowSeams window);

// The path of the running executable; failure: the system's error text "{} (os error {})".
vindle_core::Result<std::filesystem::path> running_executable();

}  // namespace vindle
