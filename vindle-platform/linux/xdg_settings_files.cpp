// The program's settings files in $XDG_CONFIG_HOME/Auravindle (by default ~/.config/Auravindle).

#include "linux_system_audio.hpp"
#include "xdg_files.hpp"

namespace vindle::linux_platform {

namespace {

// Both calls join this folder and the file's name to config_home(), which is asked afresh each
// time.
constexpr std::string_view SETTINGS_FOLDER = "Auravindle";

class XdgSettingsFiles final : public SettingsFiles {
 public:
  std::optional<std::string> read(std::string_view name) override {
    auto home = config_home();
    // Without a home folder the read gives none, just as for a missing file.
    if (!home) return std::nullopt;
    return read_whole_file(home.value() / SETTINGS_FOLDER / name);
  }

  vindle_core::Result<void> write(std::string_view name, std::string_view bytes) override {
    auto home = config_home();
    // A write passes the failure on instead, so the caller learns that nothing was saved.
    if (!home) return home.failure();
    return replace_file(home.value() / SETTINGS_FOLDER / name, bytes);
  }
};

}  // namespace

std::unique_ptr<SettingsFiles> make_xdg_settings_files() { return std::make_unique<XdgSettingsFiles>(); }

}  // namespace vindle::linux_platform
