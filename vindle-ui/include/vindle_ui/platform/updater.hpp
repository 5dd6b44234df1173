#pragma once
// Seam to the self-update: the feed check and the download-and-install.

#include <optional>
#include <string>

#include "vindle_core/result.hpp"

namespace vindle_ui {

struct App;
struct BuildContext;
namespace update {
struct Progress;
}

struct UpdateInfo {
  std::string current;
  bool available = false;
  std::optional<std::string> version;
  std::optional<std::string> notes;
  std::optional<std::string> date;
  std::optional<std::string> error;
};

class Updater {
 public:
  virtual ~Updater() = default;
  // Never fails: a failed check is reported in `error`.
  virtual UpdateInfo check_update(const BuildContext& context) = 0;
  // Counts the download in progress, empties the App's engine slot once it is complete
  // (stop_engine_for_install), verifies and hands over to the installer.
  virtual vindle_core::Result<void> install_update(const BuildContext& context, App& app,
                                                   update::Progress& progress) = 0;
};

}  // namespace vindle_ui
