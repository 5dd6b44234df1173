#pragma once
// Seam to the system's save-file dialog.

#include <filesystem>
#include <optional>
#include <string>

#include "vindle_core/result.hpp"

namespace vindle {

struct FileFilter {
  std::string name;       // shown to the user
  std::string extension;  // without the dot
};

class SaveDialog {
 public:
  virtual ~SaveDialog() = default;
  // Shows the dialog (on the main thread) and waits for the user: the chosen local path,
  // none when cancelled, or the dialog service's error text.
  virtual vindle_core::Result<std::optional<std::filesystem::path>> ask_save_path(const std::string& default_name,
                                                                                 const FileFilter& filter) = 0;
};

}  // namespace vindle
