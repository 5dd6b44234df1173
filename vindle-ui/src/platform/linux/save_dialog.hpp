#pragma once
// The save-file dialog for exported configurations: a native save dialog with a proposed
// name and one filter, "Auravindle config" (*.json).

#include <functional>
#include <optional>
#include <string>

#include <gtk/gtk.h>

#include <vindle_core/result.hpp>

namespace vindle_ui::platform {

inline constexpr std::string_view SAVE_FILTER_NAME = "Auravindle config";
inline constexpr std::string_view SAVE_FILTER_PATTERN = "*.json";

// The chosen path, or nothing when the user cancelled.
using SaveChoice = vindle_core::Result<std::optional<std::string>>;

// Main thread: opens the dialog (over parent when given) and returns at once; done gets the
// choice on the main thread once the user has answered.
void show_save_dialog(GtkWindow* parent, const std::string& proposed_name, std::function<void(SaveChoice)> done);

// Worker threads: asks the main thread to show the dialog and waits for the choice. The
// parent is looked up on the main thread when the dialog opens.
SaveChoice ask_save_path(std::function<GtkWindow*()> parent, const std::string& proposed_name);

}  // namespace vindle_ui::platform
