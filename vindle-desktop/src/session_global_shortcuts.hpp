#pragma once
// Global shortcuts the way the desktop session allows them: X11 key grabs in an X11 session, the
// desktop's GlobalShortcuts portal anywhere else (Wayland). Chosen at each call from the display
// GTK has open, so it can be made before the display is.

#include "portal_global_shortcuts.hpp"
#include "x11_global_shortcuts.hpp"

namespace vindle::desktop {

class SessionGlobalShortcuts final : public GlobalShortcuts {
 public:
  void set_handler(PressHandler handler) override;
  vindle_core::Result<void> register_shortcut(const Accelerator& accel) override;
  std::vector<vindle_core::Result<void>> register_shortcuts(std::span<const Accelerator> accels) override;
  vindle_core::Result<void> unregister_all() override;

 private:
  GlobalShortcuts& chosen();

  X11GlobalShortcuts x11_;
  PortalGlobalShortcuts portal_;
};

}  // namespace vindle::desktop
