/*
 * Shows, hides and ends the desktop program in answer to start-up, tray, window and quit events. A
 * shared flag, tray_shown, records whether an icon is visible; on_setup and on_tray_shown write
 * it. A close request hides the window only while that flag and the user's setting are both on,
 * and a missing icon starts a timer that brings a hidden window back. Quitting hands the PC sound
 * back before the program exits.
 */
#include "vindle_app/desktop_handlers.hpp"

#include <cstdio>

#include "vindle_app/pc_sound.hpp"
#include "vindle_services/build_context.hpp"

namespace vindle {

void show_main_window(Desktop& desktop) {
  DesktopWindow* window = desktop.find_window(MAIN_WINDOW_LABEL);
  if (!window) return;
  window->unminimize();
  window->show();
  window->focus();
}

namespace {

void say_no_tray(const std::string& why) {
  std::fprintf(stderr, "no tray icon: %s\n", why.c_str());
  std::fflush(stderr);
}

// Brings a hidden window up once TRAY_WAIT has passed without a tray showing the icon.
void wait_for_tray(Desktop& desktop, std::atomic<bool>& tray_shown) {
  // The flag is read when the timer fires, so an icon that appears during the wait leaves the
  // window hidden. Desktop and flag are captured by reference and must outlive the timer.
  desktop.after(TRAY_WAIT, [&desktop, &tray_shown] {
    if (tray_shown.load()) return;
    const DesktopWindow* window = desktop.find_window(MAIN_WINDOW_LABEL);
    if (!window || window->visible()) return;  // a second launch brought it up meanwhile
    say_no_tray(desktop.tray_state().missing);
    show_main_window(desktop);
  });
}

}  // namespace

void on_setup(Desktop& desktop, std::atomic<bool>& tray_shown, bool start_minimized) {
  // Cleared first, so that a failed tray leaves close requests unhandled here instead of hiding a
  // window that no icon could bring back.
  tray_shown = false;
  if (auto tray = desktop.build_tray(); !tray) {
    // A tray failure never stops start-up: the program runs on without one.
    say_no_tray(tray.error());
    show_main_window(desktop);
    return;
  }
  const TrayIconState state = desktop.tray_state();
  tray_shown = state.shown;
  if (state.shown) {
    if (!start_minimized) show_main_window(desktop);
  } else if (start_minimized) {
    wait_for_tray(desktop, tray_shown);
  } else {
    say_no_tray(state.missing);
    show_main_window(desktop);
  }
}

void on_tray_shown(Desktop& desktop, std::atomic<bool>& tray_shown, bool shown) {
  tray_shown = shown;
  if (!shown) wait_for_tray(desktop, tray_shown);
}

bool on_window_event(DesktopWindow& window, WindowEvent event, const std::atomic<bool>& close_to_tray,
                     bool tray_shown) {
  // True means the window was hidden in place of being closed.
  if (event != WindowEvent::CloseRequested || !close_to_tray.load() || !tray_shown) return false;
  window.hide();
  return true;
}

void on_tray_icon_event(Desktop& desktop, const TrayIconEvent& event) {
  // Acts on the release alone, so one click does not show the window twice.
  if (event.kind == TrayIconEvent::Kind::Click && event.button == TrayIconEvent::Button::Left && event.released) {
    show_main_window(desktop);
  }
}

void on_tray_menu_event(Desktop& desktop, EventQueue& events, std::string_view id) {
  if (id == "show") {
    show_main_window(desktop);
  } else if (id == "quit") {
    desktop.quit(QuitRequest::User);
  } else {
    // Other ids go to the page: an id of mute becomes an event with kind tray and action mute.
    push_event(events, Json{{"kind", "tray"}, {"action", id}});
  }
}

void on_quit(Desktop& desktop, AudioIntegration& audio, QuitRequest request) {
  const auto notice = hand_back_pc_sound(audio);
  if (!notice) return desktop.exit(0);
  std::fprintf(stderr, "%s\n", notice->c_str());
  std::fflush(stderr);
  const DesktopWindow* window = desktop.find_window(MAIN_WINDOW_LABEL);
  // The exit waits only if the user asked to quit and a visible window can show the notice.
  if (request != QuitRequest::User || !window || !window->visible()) return desktop.exit(0);
  desktop.tell_page(*notice);
  desktop.after(QUIT_NOTICE, [&desktop] { desktop.exit(0); });
}

void on_second_instance(Desktop& desktop, const std::vector<std::string>&, const std::string&) {
  show_main_window(desktop);
}

}  // namespace vindle
