#pragma once
// Start at sign-in on a Linux desktop: the XDG autostart entry
// $XDG_CONFIG_HOME/autostart/{APP_ID}.desktop, named like the installed desktop entry (so it
// stands for that entry) and showing the installed icon.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "vindle_services/autostart_store.hpp"

namespace vindle::linux_platform {

// The Exec value as the entry's file holds it: the program quoted (with `"`, `` ` ``, `$` and
// `\` escaped inside the quotes), each argument quoted when it needs it, `%` doubled, and the
// file's own escapes applied on top. None for text that cannot be written: a line break or
// another control character other than a tab.
std::optional<std::string> desktop_exec_line(const std::string& program, const std::vector<std::string>& arguments);

std::unique_ptr<AutostartStore> make_xdg_autostart();

}  // namespace vindle::linux_platform
