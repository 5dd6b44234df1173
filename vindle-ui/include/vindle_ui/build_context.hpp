#pragma once
// The application context built once at start-up and read-only afterwards: who the application
// is, its one window and the content security policy of its pages.

#include <string>
#include <string_view>

namespace vindle_ui {

// The label of the one window; the handlers find it by this.
inline constexpr std::string_view MAIN_WINDOW_LABEL = "main";

struct WindowConfig {
  std::string label;  // the handlers find the window by it
  std::string page;   // the front-end page it shows
  std::string title;
  int width = 0;  // initial inner size, logical pixels
  int height = 0;
  int min_width = 0;
  int min_height = 0;
  bool visible = false;  // when created; the setup step decides whether it is shown
};

struct BuildContext {
  std::string product_name;
  std::string identifier;
  std::string version;  // major.minor.patch
  WindowConfig main_window;
  // The configured policy; the script hashes are added to it for every page served.
  std::string content_security_policy;
};

BuildContext build_context();

}  // namespace vindle_ui
