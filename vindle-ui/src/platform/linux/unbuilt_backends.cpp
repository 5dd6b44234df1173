/*
 * Provides backends that refuse their work with a "not built" failure: the one for shortcuts
 * refuses each registration, the one for saving each request. The press handler is dropped, since
 * no shortcut can be registered to trigger it. Clearing still succeeds, so a caller that clears
 * before registering meets the error only at registration.
 */
#include "unbuilt_backends.hpp"

#include "vindle_ui/build_context.hpp"

namespace vindle_ui::linux_platform {

namespace {

using vindle_core::Result;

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

std::unique_ptr<GlobalShortcuts> make_unbuilt_global_shortcuts() { return std::make_unique<UnbuiltGlobalShortcuts>(); }
std::unique_ptr<SaveDialog> make_unbuilt_save_dialog() { return std::make_unique<UnbuiltSaveDialog>(); }

}  // namespace vindle_ui::linux_platform
