#pragma once
// The tray icon and its menu, in order; an entry without id is a separator.

#include <array>
#include <string_view>

#include "vindle_core/app_id.hpp"

namespace vindle {

struct MenuEntry {
  std::string_view id;
  std::string_view text;

  bool separator() const { return id.empty(); }
};

// Trays tell items apart, group and remember them by this id: the application's own.
inline constexpr std::string_view TRAY_ICON_ID = APP_ID;
inline constexpr std::string_view TRAY_TOOLTIP = "Auravindle";

inline constexpr std::array<MenuEntry, 6> TRAY_MENU = {{
    {"show", "Show Auravindle"},
    {{}, {}},
    {"toggle", "Turn audio on / off"},
    {"restart", "Restart audio engine"},
    {{}, {}},
    {"quit", "Quit Auravindle"},
}};

}  // namespace vindle
