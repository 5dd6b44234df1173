// The simulated global shortcuts and save dialog, and the simulated platform itself.

#include <set>

#include <fmt/format.h>

#include "sim_backends.hpp"
#include "vindle_services/record_info.hpp"

namespace vindle::sim {

namespace {

using vindle_core::Result;

// The registered ids live in this object, not in the sim world; the world is asked only whether a
// call should fail. That is why the class needs a mutex of its own.
class SimGlobalShortcuts final : public GlobalShortcuts {
 public:
  explicit SimGlobalShortcuts(std::shared_ptr<SimWorld> world) : world_(std::move(world)) {}

  // The simulation presses no keys, so the handler is never called.
  void set_handler(PressHandler) override {}

  Result<void> unregister_all() override {
    if (auto failure = world_->change([](Json& world) { return injected_failure(world, "unregister_all"); })) {
      return vindle_core::fail(*failure);
    }
    // Locked only after change has returned, so mutex_ is not held while the world is in use. An
    // injected failure has already returned by now and leaves the registrations as they were.
    std::lock_guard hold(mutex_);
    registered_.clear();
    return {};
  }

  Result<void> register_shortcut(const Accelerator& accelerator) override {
    if (auto failure = world_->change([](Json& world) { return injected_failure(world, "register_shortcut"); })) {
      return vindle_core::fail(*failure);
    }
    std::lock_guard hold(mutex_);
    // insert reports false when the id is already in the set, so a second registration of one id
    // fails until unregister_all clears it. Two accelerators are the same if their ids match; the
    // text only serves the message.
    if (!registered_.insert(accelerator.id()).second) {
      return vindle_core::fail(fmt::format("the shortcut {} is already registered", accelerator.text()));
    }
    return {};
  }

 private:
  std::shared_ptr<SimWorld> world_;
  std::mutex mutex_;
  std::set<std::uint32_t> registered_;  // guarded by mutex_
};

class SimSaveDialog final : public SaveDialog {
 public:
  explicit SimSaveDialog(std::shared_ptr<SimWorld> world) : world_(std::move(world)) {}

  Result<std::optional<std::filesystem::path>> ask_save_path(const std::string&, const FileFilter&) override {
    return world_->change([](Json& world) -> Result<std::optional<std::filesystem::path>> {
      if (auto failure = injected_failure(world, "save_dialog")) return vindle_core::fail(*failure);
      // Indexing a mutable Json object adds a missing member as null. Null, like other values that
      // are not strings, gives a successful result without a path, which a caller can tell apart
      // from the injected failure above.
      const Json& chosen = world["save_dialog"];
      if (!chosen.is_string()) return std::optional<std::filesystem::path>();
      return std::optional<std::filesystem::path>(chosen.get<std::string>());
    });
  }

 private:
  std::shared_ptr<SimWorld> world_;
};

}  // namespace

std::unique_ptr<GlobalShortcuts> make_sim_global_shortcuts(std::shared_ptr<SimWorld> world) {
  return std::make_unique<SimGlobalShortcuts>(std::move(world));
}
std::unique_ptr<SaveDialog> make_sim_save_dialog(std::shared_ptr<SimWorld> world) {
  return std::make_unique<SimSaveDialog>(std::move(world));
}

}  // namespace vindle::sim

namespace vindle {

Platform make_sim_platform(std::optional<std::filesystem::path> world_folder) {
  // The backends below share this one world, so what one writes another can read. Each factory
  // gets its own copy of the pointer, so the local must not be moved from before the last of them.
  auto world = std::make_shared<sim::SimWorld>(std::move(world_folder));
  Platform platform;
  platform.system = sim_host_system(*world);
  platform.devices = make_device_layer(std::make_shared<vindle_io::SimHost>(sim::make_sim_sound_source(world)));
  platform.audio = sim::make_sim_audio_integration(world);
  platform.network = sim::make_sim_network(world);
  platform.voicemeeter = make_voicemeeter_import(sim::make_sim_user_files(world), sim::make_sim_process_table(world));
  platform.updater = sim::make_sim_updater(world);
  platform.shortcuts = sim::make_sim_global_shortcuts(world);
  platform.save_dialog = sim::make_sim_save_dialog(world);
  return platform;
}

}  // namespace vindle
