#pragma once
// The folders searched for Voicemeeter settings files, in order, each once.

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vindle_services/user_files.hpp"

namespace vindle::voicemeeter {

// The folder joined with each name in turn, one "/" between them.
std::string join_path(std::string_view folder, std::initializer_list<std::string_view> names);

// The Windows folders named by APPDATA, USERPROFILE and OneDrive where set; the desktop,
// documents (with and without "Voicemeeter") and download folders of the XDG user directories;
// the Wine prefix's roaming application data and documents "Voicemeeter" folders. A folder
// reached twice (links resolved) is answered once, at its first place.
std::vector<std::string> voicemeeter_folders(UserFiles& files);

// The folder that a user-dirs.dirs text gives for a key such as "XDG_DESKTOP_DIR": the last
// line that sets it, "$HOME/..." or an absolute path in double quotes; none otherwise.
std::optional<std::string> user_dir(std::string_view dirs_file, std::string_view key, std::string_view home);

}  // namespace vindle::voicemeeter
