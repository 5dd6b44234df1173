#include "vindle_app/desktop_handlers.hpp"

#include <cstdio>

#include "vindle_services/build_context.hpp"

namespace vindle {

void show_main_window(Desktop& desktop) {
  DesktopWindow* window = desktop.find_window(MAIN_WINDOW_LABEL);
  if (!window) return;
  window->unminimize();
  window->show();
  window->focus();
}

bool on_setup(Desktop& desktop, bool start_minimized) {
  if (auto tray = desktop.build_tray(); !tray) {
    // A tray failure never stops start-up: the program runs on without one.
    std::fprintf(stderr, "no tray icon: %s\n", tray.error().c_str());
    std::fflush(stderr);
    show_main_window(desktop);
    return false;
  }
  if (!start_minimized) show_main_window(desktop);
  return true;
}

bool on_window_event(DesktopWindow& window, WindowEvent event, const std::atomic<bool>& close_to_tray,
                     bool tray_shown) {
  if (event != WindowEvent::CloseRequested || !close_to_tray.load() || !tray_shown) return false;
  window.hide();
  return true;
}

void on_tray_icon_event(Desktop& desktop, const TrayIconEvent& event) {
  if (event.kind == TrayIconEvent::Kind::Click && event.button == TrayIconEvent::Button::Left && event.released) {
    show_main_window(desktop);
  }
}

void on_tray_menu_event(Desktop& desktop, EventQueue& events, std::string_view id) {
  if (id == "show") {
    show_main_window(desktop);
  } else if (id == "quit") {
    desktop.exit(0);
  } else {
    push_event(events, Json{{"kind", "tray"}, {"action", id}});
  }
}

void on_second_instance(Desktop& desktop, const std::vector<std::string>&, const std::string&) {
  show_main_window(desktop);
}

}  // namespace vindle
