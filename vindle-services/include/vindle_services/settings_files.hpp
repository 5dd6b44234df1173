#pragma once
// Seam to the small files the program keeps in the user's settings folder.

#include <optional>
#include <string>
#include <string_view>

#include "vindle_core/result.hpp"

namespace vindle {

class SettingsFiles {
 public:
  virtual ~SettingsFiles() = default;
  // The file's bytes; none when it is missing or cannot be read.
  virtual std::optional<std::string> read(std::string_view name) = 0;
  // Creates or replaces the file whole; failure: the system's error text.
  virtual vindle_core::Result<void> write(std::string_view name, std::string_view bytes) = 0;
};

}  // namespace vindle
