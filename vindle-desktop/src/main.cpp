// The auravindle executable: tool modes, or the program with its window. Here the application
// meets the platform it runs on, once.

#include <glib.h>

#include <string>

#include "gtk_shell.hpp"
#include "vindle_app/startup.hpp"
#include "vindle_platform/make_platform.hpp"
#include "vindle_core/app_id.hpp"

int main(int argc, char** argv) {
  // The desktop ties the window to the installed desktop entry by this name (the Wayland app id,
  // the X11 window class); people see the application name.
  g_set_prgname(std::string(vindle::APP_ID).c_str());
  g_set_application_name("Auravindle");
  return vindle::run_auravindle(
      argc, argv,
      [](const vindle::StartupOptions& options) { return std::make_unique<vindle::desktop::GtkShell>(options); },
      vindle::make_platform);
}
