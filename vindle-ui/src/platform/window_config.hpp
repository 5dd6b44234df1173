#pragma once
// The main window and the address its pages are served from.

#include <string_view>

namespace vindle_ui::platform {

inline constexpr std::string_view MAIN_WINDOW_LABEL = "main";
inline constexpr std::string_view MAIN_WINDOW_TITLE = "Auravindle";
inline constexpr int MAIN_WINDOW_WIDTH = 1180;
inline constexpr int MAIN_WINDOW_HEIGHT = 800;
inline constexpr int MAIN_WINDOW_MIN_WIDTH = 640;
inline constexpr int MAIN_WINDOW_MIN_HEIGHT = 520;

// The pages' origin. Local storage is keyed by origin: changing either part loses the user's
// session, presets and settings.
inline constexpr std::string_view PAGE_SCHEME = "vindle";
inline constexpr std::string_view PAGE_HOST = "app";
inline constexpr std::string_view START_PAGE = "vindle://app/index.html";

}  // namespace vindle_ui::platform
