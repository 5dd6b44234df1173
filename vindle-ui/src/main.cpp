// The auravindle executable. Until the window shell is built in, the application runs with
// the headless shell: no window, no tray; it ends on SIGINT or SIGTERM.

#include "vindle_ui/headless_shell.hpp"
#include "vindle_ui/startup.hpp"

int main(int argc, char** argv) {
  return vindle_ui::run_auravindle(argc, argv, [](const vindle_ui::StartupOptions&) {
    return std::make_unique<vindle_ui::HeadlessShell>();
  });
}
