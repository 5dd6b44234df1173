#pragma once
// The program's reverse-DNS application id, the same in every version: the name of its desktop
// entry ("{APP_ID}.desktop"), of its icon in the icon theme, of its AppStream component, of its
// start-at-sign-in entry and its tray item's id. The install rules read the value from this line.

#include <string_view>

namespace vindle {

inline constexpr std::string_view APP_ID = "app.auravindle.Auravindle";

}  // namespace vindle
