#pragma once
// The user's configuration folder after the XDG base directory rules, and replacing a file in
// it whole: written to a temporary file beside it, then renamed over it.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "vindle_core/result.hpp"

namespace vindle::linux_platform {

// $XDG_CONFIG_HOME when it is an absolute path, else $HOME/.config; neither: a sentence.
vindle_core::Result<std::filesystem::path> config_home();

// The whole file; none when it is missing or cannot be read.
std::optional<std::string> read_whole_file(const std::filesystem::path& path);

// Creates the folder with its parents, then replaces the file. Failure: "{} (os error {})".
vindle_core::Result<void> replace_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace vindle::linux_platform
