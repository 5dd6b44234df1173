#include "unbuilt_backends.hpp"

#include <unistd.h>

#include <cstdio>

#include "vindle_ui/build_context.hpp"

namespace vindle_ui::linux_platform {

namespace {

using vindle_core::Result;

const std::string& audio_text() {
  static const std::string text = not_built("the system audio integration");
  return text;
}

// Writes the sentence for a tool mode whose body is not built in and gives exit code 1.
int tool_not_built() {
  std::fprintf(stderr, "%s\n", audio_text().c_str());
  return 1;
}

class UnbuiltAudioIntegration final : public AudioIntegration {
 public:
  Result<std::vector<AppSession>> list_app_sessions() override { return vindle_core::fail(audio_text()); }
  Result<void> set_process_volume(std::uint32_t, float) override { return vindle_core::fail(audio_text()); }
  Result<void> set_process_mute(std::uint32_t, bool) override { return vindle_core::fail(audio_text()); }
  Result<void> set_process_device(std::uint32_t, const std::optional<std::string>&) override {
    return vindle_core::fail(audio_text());
  }
  Result<std::vector<MediaSession>> list_media_sessions() override { return vindle_core::fail(audio_text()); }
  Result<void> send_media_command(const std::optional<std::string>&, const std::string&) override {
    return vindle_core::fail(audio_text());
  }
  Result<void> set_default_device(DataFlow, const std::string&) override { return vindle_core::fail(audio_text()); }
  Result<void> restore_default_device(DataFlow) override { return vindle_core::fail(audio_text()); }
  DefaultStatus read_default_status() override { return {}; }
  Result<void> set_autostart_entry(bool) override { return vindle_core::fail(audio_text()); }
  bool autostart_entry_exists() override { return false; }
  Result<std::vector<Cable>> ensure_cables(const std::vector<std::string>&) override {
    return vindle_core::fail(audio_text());
  }
  Result<void> remove_cables_via_helper(const std::vector<std::string>&) override {
    return vindle_core::fail(audio_text());
  }
  Result<Cable> rename_cable_via_helper(const std::string&, const std::string&) override {
    return vindle_core::fail(audio_text());
  }
  std::vector<Cable> list_cables() override { return {}; }
  DriverStatus check_driver(const std::filesystem::path& folder) override {
    DriverStatus status;
    status.bundled = bundled_driver_inf(folder).has_value();
    return status;
  }
  Result<std::vector<Cable>> install_driver_via_helper(const std::filesystem::path&,
                                                       const std::vector<std::string>&) override {
    return vindle_core::fail(audio_text());
  }
  std::filesystem::path exe_dir() override { return running_exe_dir(); }
  int cable_cli(const std::vector<std::string>&) override { return tool_not_built(); }
  int print_defaults() override {
    tool_not_built();
    return 0;  // this tool always exits with 0
  }
  int install_system() override { return tool_not_built(); }
  int restore_saved_defaults() override { return 1; }  // writes nothing
  int uninstall_system() override { return 1; }        // writes nothing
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

std::unique_ptr<AudioIntegration> make_unbuilt_audio_integration() {
  return std::make_unique<UnbuiltAudioIntegration>();
}
std::unique_ptr<GlobalShortcuts> make_unbuilt_global_shortcuts() { return std::make_unique<UnbuiltGlobalShortcuts>(); }
std::unique_ptr<SaveDialog> make_unbuilt_save_dialog() { return std::make_unique<UnbuiltSaveDialog>(); }

}  // namespace vindle_ui::linux_platform
