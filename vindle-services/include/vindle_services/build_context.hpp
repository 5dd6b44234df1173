#pragma once
// The application context built once at start-up and read-only afterwards: who the application
// is, its one window, the content security policy of its pages and the updater's settings.

#include <string>
#include <string_view>
#include <vector>

namespace vindle {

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

// The self-update's settings, fixed when the program is built.
struct UpdaterSettings {
  std::vector<std::string> endpoints;  // release manifest addresses, https only
  std::string pubkey;                  // Base64 of the minisign public-key file that signs packages
  std::string install_mode;            // how the installer runs: "passive"
  // A CA certificate file trusted instead of the system's store. Only the test host sets it.
  std::string ca_file;
};

struct BuildContext {
  std::string product_name;
  std::string identifier;
  std::string version;  // major.minor.patch
  WindowConfig main_window;
  // The configured policy; the script hashes are added to it for every page served.
  std::string content_security_policy;
  UpdaterSettings updater;
};

BuildContext build_context();

}  // namespace vindle
