#pragma once
// The window shell of the real program: one GTK window with the web view and the embedded
// pages, the tray icon, global shortcuts (X11 grabs or the desktop's portal), the save dialog
// and the single-instance guard, wired to the desktop handlers and the command dispatcher.
// Everything runs on the thread that calls run(), which becomes the GTK main thread.

#include <memory>

#include "vindle_app/shell.hpp"

namespace vindle::desktop {

class GtkShell final : public Shell {
 public:
  explicit GtkShell(StartupOptions options);
  ~GtkShell() override;
  GtkShell(const GtkShell&) = delete;
  GtkShell& operator=(const GtkShell&) = delete;

  // The session's global shortcuts and the GTK save dialog (the simulation keeps its own).
  WindowSeams window_seams() override;
  // A later launch hands its command line to the running instance and gives 0 at once.
  // Throws when there is no display, the single-instance guard fails or the window cannot be made.
  int run(AppHandle& handle) override;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace vindle::desktop
