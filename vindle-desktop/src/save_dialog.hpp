#pragma once
// The save-file dialog: a native GTK save dialog with a proposed name and one filter, shown on
// the main thread while a worker waits for the user's choice.

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <gtk/gtk.h>

#include "vindle_core/result.hpp"
#include "vindle_services/save_dialog.hpp"

namespace vindle::desktop {

// Where a save starts: the user's documents folder (as the desktop names it, when it is there),
// else the home folder; never the folder the program happened to be started in.
std::string save_folder(const char* documents, const std::string& home);
std::string save_folder();

// The chosen path, or nothing when the user cancelled.
using SaveChoice = vindle_core::Result<std::optional<std::filesystem::path>>;

// What the dialog needs of the window shell, shared so that a waiting worker never outlives it.
struct DialogHost {
  std::atomic<bool> loop_running{false};  // the main loop is turning and can show a dialog
  std::function<GtkWindow*()> parent;      // main thread; may give null
};

class GtkSaveDialog final : public SaveDialog {
 public:
  explicit GtkSaveDialog(std::shared_ptr<DialogHost> host) : host_(std::move(host)) {}

  // Worker threads: asks the main thread to show the dialog and waits for the choice, or
  // until the main loop ends.
  SaveChoice ask_save_path(const std::string& default_name, const FileFilter& filter) override;

 private:
  std::shared_ptr<DialogHost> host_;
};

}  // namespace vindle::desktop
