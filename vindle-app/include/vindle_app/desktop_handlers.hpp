#pragma once
// The shell's reactions to the desktop: the setup step (tray icon, first showing of the main
// window), a close turned into a hide while the program lives in the tray, the tray icon and
// menu, a second launch and the end. The shell calls them on the main thread; they act on the desktop
// only through the small interface below, so the same logic runs over any window system.

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "vindle_app/app.hpp"
#include "vindle_core/result.hpp"
#include "vindle_services/audio_integration.hpp"

namespace vindle {

// The main window as the handlers use it. Each operation may fail quietly.
class DesktopWindow {
 public:
  virtual ~DesktopWindow() = default;
  virtual void unminimize() = 0;
  virtual void show() = 0;
  virtual void focus() = 0;
  virtual void hide() = 0;
  virtual bool visible() const = 0;
};

// The tray icon as the desktop has it: shown by a tray host, or not (yet), and then why.
struct TrayIconState {
  bool shown = false;
  std::string missing;
};

// Who asks the program to end: the user (the tray's Quit, closing the window that has no tray to
// go to) or the desktop session (a stop signal, as at sign-out).
enum class QuitRequest { User, Session };

// How long a window the user quits from stays up with the notice that the PC's sound went back.
inline constexpr std::chrono::milliseconds QUIT_NOTICE{2500};

class Desktop {
 public:
  virtual ~Desktop() = default;
  // The window with that label, or null.
  virtual DesktopWindow* find_window(std::string_view label) = 0;
  // Makes the tray icon (TRAY_ICON_ID, TRAY_TOOLTIP, TRAY_MENU, the default window icon as its
  // image when there is one) with its menu and registers it with the desktop's tray, at once or
  // whenever a tray appears; its events reach on_tray_icon_event and on_tray_menu_event, each
  // change of whether a tray shows it on_tray_shown. A failure (the icon cannot be made at
  // all) is the desktop's sentence.
  virtual vindle_core::Result<void> build_tray() = 0;
  virtual TrayIconState tray_state() = 0;
  // Runs the task once on the main thread after the delay.
  virtual void after(std::chrono::milliseconds delay, std::function<void()> task) = 0;
  // Ends the event loop; the process exits with the code.
  virtual void exit(int code) = 0;
  // The user or the desktop session asks the program to end: the shell runs on_quit, once; a
  // second request while the first one's notice shows ends the program at once.
  virtual void quit(QuitRequest request) = 0;
  // Shows the sentence in the window's page as a notification.
  virtual void tell_page(const std::string& text) = 0;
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

// How long a window kept hidden for the tray waits for a tray to show the icon before it comes
// up: a program started at sign-in can be ahead of the panel, and a panel that restarts is
// gone for a moment.
inline constexpr std::chrono::seconds TRAY_WAIT{20};

// Once, before events are delivered: the tray icon, and in tray_shown whether a tray shows it.
// The window is shown unless the start is minimized. Without a tray yet, a minimized start
// keeps the window hidden until a tray shows the icon, but for TRAY_WAIT at most; a tray
// that cannot come (the icon cannot be made) shows the window at once. Whenever the window
// comes up for want of a tray, "no tray icon: {}" goes to standard error.
void on_setup(Desktop& desktop, std::atomic<bool>& tray_shown, bool start_minimized);

// A tray began or stopped showing the icon. A hidden window comes back when the tray stays
// away for TRAY_WAIT, so the program is never left without a window and without an icon.
void on_tray_shown(Desktop& desktop, std::atomic<bool>& tray_shown, bool shown);

// True when the event is a close request to refuse: the window hides instead while
// close_to_tray is wished for and a tray shows the icon to bring it back or quit. Without one a
// hidden window could not be reached again, so the close ends the program (the wish is kept).
bool on_window_event(DesktopWindow& window, WindowEvent event, const std::atomic<bool>& close_to_tray, bool tray_shown);

// A left click, reported on release, shows the main window; anything else is ignored.
void on_tray_icon_event(Desktop& desktop, const TrayIconEvent& event);

// "show" shows the main window, "quit" asks the program to end (QuitRequest::User), any other id
// is queued for the page as {"action":id,"kind":"tray"}. A poisoned queue is a FatalFailure.
void on_tray_menu_event(Desktop& desktop, EventQueue& events, std::string_view id);

// The program ends: the PC's defaults go back to the user's devices where the program holds
// them (hand_back_pc_sound), saying so in one line on standard error and, when the user quits
// from the visible window, in its page for QUIT_NOTICE before the window goes; then the desktop
// exits with 0.
void on_quit(Desktop& desktop, AudioIntegration& audio, QuitRequest request);

// A later launch of the program: its arguments and folder are ignored; the window comes up.
void on_second_instance(Desktop& desktop, const std::vector<std::string>& arguments, const std::string& folder);

}  // namespace vindle
