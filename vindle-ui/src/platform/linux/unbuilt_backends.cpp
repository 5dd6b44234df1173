#include "unbuilt_backends.hpp"

#include <unistd.h>

#include <cstdio>

#include "vindle_ui/build_context.hpp"

namespace vindle_ui::linux_platform {

namespace {

using vindle_core::Result;

const std::string& cables_text() {
  static const std::string text = not_built("the virtual cables");
  return text;
}

// Writes the sentence for a tool mode whose body is not built in and gives exit code 1.
int tool_not_built() {
  std::fprintf(stderr, "%s\n", cables_text().c_str());
  return 1;
}

class UnbuiltCables final : public system_audio::CableOperations {
 public:
  Result<std::vector<Cable>> ensure_cables(const std::vector<std::string>&) override {
    return vindle_core::fail(cables_text());
  }
  Result<void> remove_cables_via_helper(const std::vector<std::string>&) override {
    return vindle_core::fail(cables_text());
  }
  Result<Cable> rename_cable_via_helper(const std::string&, const std::string&) override {
    return vindle_core::fail(cables_text());
  }
  std::vector<Cable> list_cables() override { return {}; }
  DriverStatus check_driver(const std::filesystem::path& folder) override {
    DriverStatus status;
    status.bundled = bundled_driver_inf(folder).has_value();
    return status;
  }
  Result<std::vector<Cable>> install_driver_via_helper(const std::filesystem::path&,
                                                       const std::vector<std::string>&) override {
    return vindle_core::fail(cables_text());
  }
  std::filesystem::path exe_dir() override { return running_exe_dir(); }
  int cable_cli(const std::vector<std::string>&) override { return tool_not_built(); }
  int install_system(system_audio::DefaultDevices&) override { return tool_not_built(); }
  int uninstall_system(system_audio::DefaultDevices&) override { return tool_not_built(); }
};

class UnbuiltGlobalShortcuts final : public GlobalShortcuts {
 public:
  void set_handler(PressHandler) override {}
  Result<void> unregister_all() override { return {}; }  // nothing was ever registered
  Result<void> register_shortcut(const Accelerator&) override {
    return vindle_core::fail(not_built("global shortcuts"));
  }
};

class UnbuiltSaveDialog final : public SaveDialog {
 public:
  Result<std::optional<std::filesystem::path>> ask_save_path(const std::string&, const FileFilter&) override {
    return vindle_core::fail(not_built("the save dialog"));
  }
};

}  // namespace

std::unique_ptr<system_audio::CableOperations> make_unbuilt_cables() { return std::make_unique<UnbuiltCables>(); }
std::unique_ptr<GlobalShortcuts> make_unbuilt_global_shortcuts() { return std::make_unique<UnbuiltGlobalShortcuts>(); }
std::unique_ptr<SaveDialog> make_unbuilt_save_dialog() { return std::make_unique<UnbuiltSaveDialog>(); }

}  // namespace vindle_ui::linux_platform
