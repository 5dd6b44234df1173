// The auravindle executable: tool modes, or the program with its window. Here the application
// meets the platform it runs on, once.

#include "gtk_shell.hpp"
#include "vindle_app/startup.hpp"
#include "vindle_platform/make_platform.hpp"

int main(int argc, char** argv) {
  return vindle_ui::run_auravindle(
      argc, argv,
      [](const vindle_ui::StartupOptions& options) { return std::make_unique<vindle_ui::desktop::GtkShell>(options); },
      vindle_ui::make_platform);
}
