#pragma once
// The shell's reactions to the desktop: the setup step (tray icon, first showing of the main
// window), a close turned into a hide while the program lives in the tray, the tray icon and
// menu, and a second launch. The shell calls them on the main thread; they act on the desktop
// only through the small interface below, so the same logic runs over any window system.

#include <atomic>
#include <string>
#include <string_view>
#include <vector>

#include "vindle_app/app.hpp"
#include "vindle_core/result.hpp"

namespace vindle {

// The main window as the handlers use it. Each operation may fail quietly.
class DesktopWindow {
 public:
  virtual ~DesktopWindow() = default;
  virtual void unminimize() = 0;
  virtual void show() = 0;
  virtual void focus() = 0;
  virtual void hide() = 0;
};

class Desktop {
 public:
  virtual ~Desktop() = default;
  // The window with that label, or null.
  virtual DesktopWindow* find_window(std::string_view label) = 0;
  // Makes the tray icon (TRAY_ICON_ID, TRAY_TOOLTIP, TRAY_MENU, the default window icon as its
  // image when there is one) with its menu and registers it; its events reach
  // on_tray_icon_event and on_tray_menu_event. A failure is the desktop's sentence.
  virtual vindle_core::Result<void> build_tray() = 0;
  // Ends the event loop; the process exits with the code.
  virtual void exit(int code) = 0;
};

enum class WindowEvent { CloseRequested, Other };

struct TrayIconEvent {
  enum class Kind { Click, DoubleClick, Enter, Move, Leave };
  enum class Button { Left, Right, Middle };
  Kind kind = Kind::Click;
  Button button = Button::Left;
  bool released = true;  // for clicks: reported with the button up
};

// Un-minimises, shows and focuses the window labelled "main", when there is one.
void show_main_window(Desktop& desktop);

// Once, before events are delivered: the tray icon; on failure "no tray icon: {}" on standard
// error and the window shown; otherwise the window shown unless minimized. True when the tray
// icon stands.
bool on_setup(Desktop& desktop, bool start_minimized);

// True when the event is a close request to refuse: the window hides instead while
// close_to_tray is wished for and a tray icon exists to bring it back or quit. Without one a
// hidden window could not be reached again, so the close ends the program (the wish is kept).
bool on_window_event(DesktopWindow& window, WindowEvent event, const std::atomic<bool>& close_to_tray, bool tray_shown);

// A left click, reported on release, shows the main window; anything else is ignored.
void on_tray_icon_event(Desktop& desktop, const TrayIconEvent& event);

// "show" shows the main window, "quit" exits with 0, any other id is queued for the page as
// {"action":id,"kind":"tray"}. A poisoned queue is a FatalFailure.
void on_tray_menu_event(Desktop& desktop, EventQueue& events, std::string_view id);

// A later launch of the program: its arguments and folder are ignored; the window comes up.
void on_second_instance(Desktop& desktop, const std::vector<std::string>& arguments, const std::string& folder);

}  // namespace vindle
