#include "gtk_shell.hpp"

#include <glib-unix.h>
#include <gtk/gtk.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "app_icon.hpp"
#include "main_thread.hpp"
#include "save_dialog.hpp"
#include "session_global_shortcuts.hpp"
#include "single_instance.hpp"
#include "status_notifier_tray.hpp"
#include "tray_menu.hpp"
#include "vindle_app/desktop_handlers.hpp"
#include "vindle_app/dispatch.hpp"
#include "vindle_app/pc_sound.hpp"
#include "vindle_core/app_id.hpp"
#include "web_window.hpp"
#include "window_test_hook.hpp"

namespace vindle::desktop {

namespace {

// The icon's name once the program is installed (its icon theme has the application id's
// icon); uninstalled, none, and trays draw the pixmaps.
std::string installed_icon_name() {
  const std::string name(APP_ID);
  GtkIconTheme* theme = gtk_icon_theme_get_default();
  return theme && gtk_icon_theme_has_icon(theme, name.c_str()) ? name : std::string();
}

}  // namespace

struct GtkShell::Impl final : Desktop {
  StartupOptions options;
  std::shared_ptr<DialogHost> dialogs = std::make_shared<DialogHost>();
  AppHandle* handle = nullptr;
  App* app = nullptr;
  std::unique_ptr<SingleInstance> instance;
  std::unique_ptr<WebWindow> window;
  std::unique_ptr<StatusNotifierTray> tray;
  std::unique_ptr<WindowTestHook> hook;
  GMainLoop* loop = nullptr;
  std::vector<guint> signal_sources;
  std::vector<guint> timers;  // those still to run
  std::optional<int> exit_code;
  bool quitting = false;
  bool leaving = false;

  // --- Desktop, for the handlers ---------------------------------------------------------

  DesktopWindow* find_window(std::string_view label) override {
    if (!window || !window->gtk_window() || label != handle->context().main_window.label) return nullptr;
    return window.get();
  }

  vindle_core::Result<void> build_tray() override {
    StatusNotifierTray::Options tray_options;
    tray_options.id = std::string(TRAY_ICON_ID);
    tray_options.tooltip = std::string(TRAY_TOOLTIP);
    tray_options.icon_name = installed_icon_name();
    tray_options.menu = TRAY_MENU;
    tray_options.icon = app_icon_images();  // the window's icon
    tray_options.on_menu_item = [this](std::string_view id) {
      run_guarded([&] { on_tray_menu_event(*this, *app->events, id); });
    };
    // The tray host reports a primary click as activation, once the button is up.
    tray_options.on_activate = [this] { on_tray_icon_event(*this, TrayIconEvent{}); };
    tray_options.on_shown = [this](bool shown) { on_tray_shown(*this, app->tray_shown, shown); };
    auto made = StatusNotifierTray::create(std::move(tray_options));
    if (!made) return made.failure();
    tray = std::move(made).value();
    return {};
  }

  TrayIconState tray_state() override {
    if (!tray) return {false, "no tray icon was made"};
    return {tray->shown(), tray->missing()};
  }

  void after(std::chrono::milliseconds delay, std::function<void()> task) override {
    struct Timer {
      Impl* self;
      std::function<void()> task;
      guint id = 0;
    };
    auto* timer = new Timer{this, std::move(task)};
    timer->id = g_timeout_add_full(
        G_PRIORITY_DEFAULT, static_cast<guint>(delay.count()),
        +[](gpointer data) {
          auto* timer = static_cast<Timer*>(data);
          std::erase(timer->self->timers, timer->id);
          run_guarded(timer->task);
          return G_SOURCE_REMOVE;
        },
        timer, +[](gpointer data) { delete static_cast<Timer*>(data); });
    timers.push_back(timer->id);
  }

  // The loop ends once the window has closed keeping what its page holds: the page's pending
  // save has run and the web view's storage is on disk. Every way out comes here (the tray's
  // Quit, a close without a tray, a stop signal, an update's restart); a request while the
  // window closes changes nothing.
  void exit(int code) override {
    if (!exit_code) exit_code = code;
    if (!loop || leaving) return;
    leaving = true;
    if (!window) return g_main_loop_quit(loop);
    hook.reset();  // it holds the web view, whose storage is written once the view has gone
    window->close([this] { g_main_loop_quit(loop); });
  }

  void quit(QuitRequest request) override {
    if (quitting) return exit(0);
    quitting = true;
    on_quit(*this, *handle->platform().audio, request);
  }

  void tell_page(const std::string& text) override {
    if (window) window->call_page("toast(text); return true", {{"text", text}});
  }

  // --- The window and its page ------------------------------------------------------------

  // Every page call goes to the dispatcher, which answers it exactly once, here or on a worker.
  void on_command(std::string name, std::string args_json, Responder responder) {
    auto args = vindle_core::parse_json(args_json);
    if (!args) return std::move(responder).send(args.failure());
    dispatch_command(*handle, Invocation{std::move(name), Payload(std::move(args).value()), std::move(responder)});
  }

  void make_window() {
    WebWindowOptions window_options;
    window_options.config = handle->context().main_window;
    window_options.content_security_policy = handle->context().content_security_policy;
    window_options.system = handle->platform().system;
    window_options.on_command = [this](std::string name, std::string args, Responder responder) {
      on_command(std::move(name), std::move(args), std::move(responder));
    };
    // A close that does not go to the tray quits; the window stays until the quit is done and
    // its page has kept what it holds.
    window_options.on_close_request = [this] {
      if (!on_window_event(*window, WindowEvent::CloseRequested, *app->close_to_tray, app->tray_shown.load())) {
        quit(QuitRequest::User);
      }
      return CloseDecision::keep_open;
    };
    // The application ends when its last window closes.
    window_options.on_closed = [this] { exit(0); };
    if (test_hook_wanted()) {
      window_options.page_script = test_hook_page_script();
      window_options.compositing = test_hook_compositing();
    }
    auto made = WebWindow::create(std::move(window_options));
    if (!made) throw std::runtime_error(made.error());
    window = std::move(made).value();
    if (test_hook_wanted()) {
      auto made_hook = WindowTestHook::create(window->web_view());
      if (!made_hook) throw std::runtime_error(made_hook.error());
      hook = std::move(made_hook).value();
    }
  }

  // --- The guard against a second instance --------------------------------------------------

  // True when this process is the instance; false when the running one took the launch over.
  bool claim_instance() {
    auto folder = instance_socket_folder(std::getenv("XDG_RUNTIME_DIR"));
    if (!folder) throw std::runtime_error(folder.error());
    InstanceMessage mine;
    if (!options.command_line.empty()) mine.args.assign(options.command_line.begin() + 1, options.command_line.end());
    std::error_code ignored;
    mine.cwd = std::filesystem::current_path(ignored).string();
    auto claimed = SingleInstance::claim(folder.value(), mine, [this](InstanceMessage message) {
      run_guarded([&] { on_second_instance(*this, message.args, message.cwd); });
    });
    if (!claimed) throw std::runtime_error(claimed.error());
    instance = std::move(claimed.value().running);
    return instance != nullptr;
  }

  void watch_stop_signals() {
    for (const int signal : {SIGINT, SIGTERM}) {
      signal_sources.push_back(g_unix_signal_add(
          signal,
          +[](gpointer data) -> gboolean {
            static_cast<Impl*>(data)->quit(QuitRequest::Session);
            return G_SOURCE_CONTINUE;
          },
          this));
    }
  }

  int run() {
    auto state = handle->state<App>();
    if (!state) throw std::runtime_error(state.error());
    app = &state.value().get();

    if (!claim_instance()) return 0;
    // From here a stop signal (a sign-out while the program starts) waits for the loop, which
    // hands the PC's sound back, rather than ending the process as it stands.
    watch_stop_signals();
    take_back_pc_sound(*handle->platform().audio);
    if (!gtk_init_check(nullptr, nullptr)) {
      // GTK tries Wayland first, then X11.
      std::vector<std::string> tried;
      if (const char* wayland = std::getenv("WAYLAND_DISPLAY"); wayland && *wayland) {
        tried.push_back(fmt::format("the Wayland display {}", wayland));
      }
      if (const char* x11 = std::getenv("DISPLAY"); x11 && *x11) tried.push_back(fmt::format("the display {}", x11));
      throw std::runtime_error(tried.empty() ? "cannot open a display: neither DISPLAY nor WAYLAND_DISPLAY is set"
                                             : fmt::format("cannot open {}", fmt::join(tried, " nor ")));
    }
    make_window();
    on_setup(*this, app->tray_shown, options.start_minimized);

    loop = g_main_loop_new(nullptr, FALSE);
    dialogs->parent = [this] { return window ? window->gtk_window() : nullptr; };
    dialogs->loop_running = true;
    if (!exit_code) g_main_loop_run(loop);
    dialogs->loop_running = false;
    dialogs->parent = nullptr;

    for (const guint source : signal_sources) g_source_remove(source);
    for (const guint timer : timers) g_source_remove(timer);
    hook.reset();
    tray.reset();
    window.reset();
    instance.reset();
    g_main_loop_unref(loop);
    loop = nullptr;
    return exit_code.value_or(0);
  }
};

GtkShell::GtkShell(StartupOptions options) : impl_(std::make_unique<Impl>()) { impl_->options = std::move(options); }
GtkShell::~GtkShell() = default;

WindowSeams GtkShell::window_seams() {
  // An update's restart ends the program the way a Quit does.
  auto end_program = [impl = impl_.get()](int code) { run_on_main_thread([impl, code] { impl->exit(code); }); };
  return WindowSeams{std::make_unique<SessionGlobalShortcuts>(), std::make_unique<GtkSaveDialog>(impl_->dialogs),
                     std::move(end_program)};
}

int GtkShell::run(AppHandle& handle) {
  impl_->handle = &handle;
  return impl_->run();
}

}  // namespace vindle::desktop
