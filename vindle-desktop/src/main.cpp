// The auravindle executable: tool modes, or the program with its window. Here the application
// meets the platform it runs on, once.

#include "gtk_shell.hpp"
#include "vindle_app/startup.hpp"
#include "vindle_platform/make_platform.hpp"

int main(int argc, char** argv) {
  return vindle::run_auravindle(
      argc, argv,
      [](const vindle::StartupOptions& options) { return std::make_unique<vindle::desktop::GtkShell>(options); },
      vindle::make_platform);
}
