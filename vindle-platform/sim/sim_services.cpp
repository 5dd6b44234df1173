// The simulated updater, global shortcuts and save dialog, and the simulated platform itself.

#include <set>

#include <fmt/format.h>

#include "sim_backends.hpp"
#include "vindle_services/build_context.hpp"
#include "vindle_services/record_info.hpp"

namespace vindle_ui::sim {

namespace {

using vindle_core::Result;

constexpr std::uint64_t DOWNLOAD_CHUNK = 4096;

class SimUpdater final : public Updater {
 public:
  explicit SimUpdater(std::shared_ptr<SimWorld> world) : world_(std::move(world)) {}

  UpdateInfo check_update(const BuildContext& context) override {
    return world_->change([&](Json& world) {
      UpdateInfo info;
      info.current = context.version;
      if (auto failure = injected_failure(world, "check_update")) {
        info.error = *failure;
        return info;
      }
      const Json& offered = world["update"];
      if (!offered.is_object()) return info;
      info.available = true;
      info.version = offered.value("version", "");
      info.notes = offered.value("notes", "");
      info.date = offered.value("date", "");
      return info;
    });
  }

  // Counts a simulated download, stops the engine as the real install does, then "installs"
  // by noting the version in the world (the real one hands over to the installer and exits).
  Result<void> install_update(const BuildContext&, update::Progress& progress,
                              const std::function<void()>& stop_engine) override {
    const Json offered = world_->change([](Json& world) { return world["update"]; });
    if (!offered.is_object()) return vindle_core::fail("No update available");
    const std::uint64_t size = offered.value("size", std::uint64_t{3 * DOWNLOAD_CHUNK});
    progress.downloaded.store(0);
    progress.total.store(0);
    for (std::uint64_t done = 0; done < size;) {
      const std::uint64_t chunk = std::min(DOWNLOAD_CHUNK, size - done);
      done += chunk;
      progress.downloaded.fetch_add(chunk);
      progress.total.store(size);
    }
    stop_engine();
    return world_->change([&](Json& world) -> Result<void> {
      if (auto failure = injected_failure(world, "verify_update")) return vindle_core::fail(*failure);
      world["installed_update"] = offered.value("version", "");
      return {};
    });
  }

 private:
  std::shared_ptr<SimWorld> world_;
};

class SimGlobalShortcuts final : public GlobalShortcuts {
 public:
  explicit SimGlobalShortcuts(std::shared_ptr<SimWorld> world) : world_(std::move(world)) {}

  // The simulation presses no keys, so the handler is never called.
  void set_handler(PressHandler) override {}

  Result<void> unregister_all() override {
    if (auto failure = world_->change([](Json& world) { return injected_failure(world, "unregister_all"); })) {
      return vindle_core::fail(*failure);
    }
    std::lock_guard hold(mutex_);
    registered_.clear();
    return {};
  }

  Result<void> register_shortcut(const Accelerator& accelerator) override {
    if (auto failure = world_->change([](Json& world) { return injected_failure(world, "register_shortcut"); })) {
      return vindle_core::fail(*failure);
    }
    std::lock_guard hold(mutex_);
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
      const Json& chosen = world["save_dialog"];
      if (!chosen.is_string()) return std::optional<std::filesystem::path>();
      return std::optional<std::filesystem::path>(chosen.get<std::string>());
    });
  }

 private:
  std::shared_ptr<SimWorld> world_;
};

}  // namespace

std::unique_ptr<Updater> make_sim_updater(std::shared_ptr<SimWorld> world) {
  return std::make_unique<SimUpdater>(std::move(world));
}
std::unique_ptr<GlobalShortcuts> make_sim_global_shortcuts(std::shared_ptr<SimWorld> world) {
  return std::make_unique<SimGlobalShortcuts>(std::move(world));
}
std::unique_ptr<SaveDialog> make_sim_save_dialog(std::shared_ptr<SimWorld> world) {
  return std::make_unique<SimSaveDialog>(std::move(world));
}

}  // namespace vindle_ui::sim

namespace vindle_ui {

Platform make_sim_platform(std::optional<std::filesystem::path> world_folder) {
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

}  // namespace vindle_ui
