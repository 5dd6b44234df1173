#pragma once
// The real program as the desktop tests drive it: one run of the auravindle executable in the
// test's desktop session, its page reached through the program's test hook
// (AURAVINDLE_TEST_HOOK), its window found on the display server, clicked and typed into as a
// person would, and pictured as the display server shows it. Include it after gtest: Xlib's
// macros (None, Bool) would break gtest.

#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <gio/gio.h>
#include <gtk/gtk.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bus_client.hpp"
#include "session_support.hpp"
#include "vindle_testing/temp_folder.hpp"

namespace vindle::desktop::testing {

inline constexpr auto START_LIMIT = std::chrono::seconds(30);

// One run of the auravindle executable, its standard error kept in a file.
class Program {
 public:
  explicit Program(std::vector<std::string> args, bool with_hook = true,
                   const std::vector<std::pair<std::string, std::string>>& env = {}) {
    GSubprocessLauncher* launcher = g_subprocess_launcher_new(G_SUBPROCESS_FLAGS_NONE);
    if (with_hook) g_subprocess_launcher_setenv(launcher, "AURAVINDLE_TEST_HOOK", "1", TRUE);
    // The desktop prefers dark colours, so the page takes its dark theme.
    g_subprocess_launcher_setenv(launcher, "GTK_THEME", "Adwaita:dark", TRUE);
    for (const auto& [name, value] : env) g_subprocess_launcher_setenv(launcher, name.c_str(), value.c_str(), TRUE);
    g_subprocess_launcher_set_stderr_file_path(launcher, stderr_path_.c_str());
    std::vector<const char*> argv{VINDLE_AURAVINDLE_PATH};
    for (const std::string& arg : args) argv.push_back(arg.c_str());
    argv.push_back(nullptr);
    GError* error = nullptr;
    process_ = g_subprocess_launcher_spawnv(launcher, argv.data(), &error);
    g_object_unref(launcher);
    EXPECT_NE(process_, nullptr) << (error ? error->message : "");
    if (error) g_error_free(error);
  }

  ~Program() {
    if (!process_) return;
    if (!wait_for_exit(std::chrono::milliseconds(0))) {
      g_subprocess_force_exit(process_);
      wait_for_exit(std::chrono::seconds(10));
    }
    g_object_unref(process_);
  }

  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  // The exit status once the process has ended within the limit, else none.
  std::optional<int> wait_for_exit(std::chrono::milliseconds limit) {
    if (!process_) return std::nullopt;
    if (!waiting_) {
      waiting_ = true;
      g_subprocess_wait_async(
          process_, nullptr,
          +[](GObject*, GAsyncResult*, gpointer self) { static_cast<Program*>(self)->waited_ = true; }, this);
    }
    if (!turn_until([&] { return waited_; }, limit)) return std::nullopt;
    if (!g_subprocess_get_if_exited(process_)) return 128 + g_subprocess_get_term_sig(process_);
    return g_subprocess_get_exit_status(process_);
  }

  void terminate() { g_subprocess_send_signal(process_, SIGTERM); }
  pid_t pid() const { return process_ ? static_cast<pid_t>(std::atoi(g_subprocess_get_identifier(process_))) : 0; }

  std::string stderr_text() const {
    std::ifstream in(stderr_path_);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

 private:
  vindle_test::TempFolder folder_;
  std::string stderr_path_ = folder_.path() + "/stderr";
  GSubprocess* process_ = nullptr;
  bool waiting_ = false;
  bool waited_ = false;
};

// The program's page through its test hook.
class PageHook {
 public:
  // Runs an async function body in the page; the JSON text of its result, or "exception: ..."
  // when it throws.
  std::string operator()(const std::string& body) {
    std::string error;
    GVariant* reply = bus_.call("app.auravindle.TestHook", "/app/auravindle/TestHook", "app.auravindle.TestHook",
                                "Evaluate", g_variant_new("(s)", body.c_str()), &error);
    if (!reply) return "exception: " + error;
    const gchar* text = nullptr;
    g_variant_get(reply, "(&s)", &text);
    std::string out = text;
    g_variant_unref(reply);
    return out;
  }

  // Waits until the page has run its start-up (the status display reads "Stopped").
  void wait_for_start() {
    ASSERT_TRUE(turn_until([&] { return bus_.has_owner("app.auravindle.TestHook"); }, START_LIMIT))
        << "the program did not start";
    ASSERT_TRUE(turn_until(
        [&] { return (*this)("return document.getElementById('state-text')?.textContent") == "\"Stopped\""; },
        START_LIMIT))
        << "the page did not start up";
  }

  // Until it is skipped once, the program opens the setup wizard over the page once start-up has
  // read the devices and cables, which on a busy machine is after a test has begun to work in the
  // page: it is closed first, or it takes the focus (and closes the Settings) mid-test.
  void skip_setup_wizard() {
    if ((*this)("return JSON.parse(localStorage.getItem('vw.welcomed')) === true") == "true") return;
    ASSERT_TRUE(turn_until([&] { return (*this)("return document.getElementById('setup').open") == "true"; },
                           START_LIMIT));
    (*this)("document.getElementById('setup').close('skip'); return true");
  }

  BusClient& bus() { return bus_; }

 private:
  BusClient bus_;
};

// An RGB colour as 0xrrggbb.
using Rgb = std::uint32_t;

// A picture of the window as the display server shows it.
class Picture {
 public:
  explicit Picture(GdkPixbuf* pixbuf) : pixbuf_(pixbuf) {}
  ~Picture() { g_object_unref(pixbuf_); }
  Picture(const Picture&) = delete;
  Picture& operator=(const Picture&) = delete;

  int width() const { return gdk_pixbuf_get_width(pixbuf_); }
  int height() const { return gdk_pixbuf_get_height(pixbuf_); }
  Rgb pixel(int x, int y) const {
    const guchar* at =
        gdk_pixbuf_get_pixels(pixbuf_) + y * gdk_pixbuf_get_rowstride(pixbuf_) + x * gdk_pixbuf_get_n_channels(pixbuf_);
    return Rgb{at[0]} << 16 | Rgb{at[1]} << 8 | at[2];
  }
  void save(const std::string& path) const { gdk_pixbuf_save(pixbuf_, path.c_str(), "png", nullptr, nullptr); }

 private:
  GdkPixbuf* pixbuf_;
};

// What the display server shows of the program's window. Under X11 it is read from the screen
// (the root window) where the window is, so a window that the web engine believes it has drawn
// but the display never got shows as it is: empty.
class WindowCapture {
 public:
  virtual ~WindowCapture() = default;
  // Null while the window is not on the screen.
  virtual std::unique_ptr<Picture> picture() = 0;
};

// The program's top-level window on the X server, found by its title.
inline ::Window x11_main_window() {
  Display* display = gdk_x11_get_default_xdisplay();
  ::Window root = 0, parent = 0, *children = nullptr;
  unsigned count = 0;
  ::Window found = 0;
  if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) return 0;
  for (unsigned i = 0; i < count; ++i) {
    char* name = nullptr;
    XWindowAttributes attributes{};
    if (XFetchName(display, children[i], &name) && name && std::string(name) == "Auravindle" &&
        XGetWindowAttributes(display, children[i], &attributes) && attributes.width >= 640) {
      found = children[i];
    }
    if (name) XFree(name);
  }
  if (children) XFree(children);
  return found;
}

// What the title bar's close button does: WM_DELETE_WINDOW to the window.
inline void x11_request_close() {
  Display* display = gdk_x11_get_default_xdisplay();
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = x11_main_window();
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(display, event.xclient.window, False, NoEventMask, &event);
  XFlush(display);
}

inline bool x11_window_shown() {
  const ::Window window = x11_main_window();
  XWindowAttributes attributes{};
  return window && XGetWindowAttributes(gdk_x11_get_default_xdisplay(), window, &attributes) &&
         attributes.map_state == IsViewable;
}

class X11WindowCapture final : public WindowCapture {
 public:
  std::unique_ptr<Picture> picture() override {
    Display* display = gdk_x11_get_default_xdisplay();
    const ::Window window = x11_main_window();
    XWindowAttributes attributes{};
    int x = 0, y = 0;
    ::Window child = 0;
    if (!window || !XGetWindowAttributes(display, window, &attributes) || attributes.map_state != IsViewable ||
        !XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &x, &y, &child)) {
      return nullptr;
    }
    GdkPixbuf* shot =
        gdk_pixbuf_get_from_window(gdk_get_default_root_window(), x, y, attributes.width, attributes.height);
    return shot ? std::make_unique<Picture>(shot) : nullptr;
  }
};

}  // namespace vindle::desktop::testing
