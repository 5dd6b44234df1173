// The auravindle executable: tool modes, or the program with its window.

#include "platform/linux/gtk_shell.hpp"
#include "vindle_ui/startup.hpp"

int main(int argc, char** argv) {
  return vindle_ui::run_auravindle(argc, argv, [](const vindle_ui::StartupOptions& options) {
    return std::make_unique<vindle_ui::platform::GtkShell>(options);
  });
}
