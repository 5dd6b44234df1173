/*
 * Forwards each registration call to one of two backends, picked afresh from GTK's default
 * display, while the handler goes to both because a later call may pick the other one.
 */
#include "session_global_shortcuts.hpp"

#include <gdk/gdk.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

namespace vindle::desktop {

GlobalShortcuts& SessionGlobalShortcuts::chosen() {
  GdkDisplay* display = gdk_display_get_default();
  // Without any display the X11 layer says that none is open.
  if (!display) return x11_;
#ifdef GDK_WINDOWING_X11
  if (GDK_IS_X11_DISPLAY(display)) return x11_;
#endif
  return portal_;
}

// The handler is moved in the last call; moved earlier, the other backend would get a moved-from
// one.
void SessionGlobalShortcuts::set_handler(PressHandler handler) {
  x11_.set_handler(handler);
  portal_.set_handler(std::move(handler));
}

vindle_core::Result<void> SessionGlobalShortcuts::register_shortcut(const Accelerator& accel) {
  return chosen().register_shortcut(accel);
}

std::vector<vindle_core::Result<void>> SessionGlobalShortcuts::register_shortcuts(
    std::span<const Accelerator> accels) {
  return chosen().register_shortcuts(accels);
}

vindle_core::Result<void> SessionGlobalShortcuts::unregister_all() { return chosen().unregister_all(); }

}  // namespace vindle::desktop
