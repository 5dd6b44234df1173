#pragma once
// The main window: a GTK window holding a web view that shows the embedded pages from the one
// fixed origin vindle://app, each page with its content security policy. Navigation and new
// windows off that origin are refused. A page whose web process ends unasked is loaded again,
// and told so. The page's window.__VINDLE__.core.invoke(name, args)
// reaches the command handler; the promise it returns settles with the handler's answer.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "vindle_app/desktop_handlers.hpp"
#include "vindle_app/invocation.hpp"
#include "vindle_core/result.hpp"
#include "vindle_services/build_context.hpp"
#include "vindle_services/host_system.hpp"

namespace vindle::desktop {

// The pages' origin. Local storage is keyed by origin: changing either part loses the user's
// session, presets and settings.
inline constexpr std::string_view PAGE_SCHEME = "vindle";
inline constexpr std::string_view PAGE_HOST = "app";

enum class CloseDecision { close, keep_open };

// A named command from the page: its name, its arguments as JSON text and the one responder.
using CommandHandler = std::function<void(std::string name, std::string args_json, Responder responder)>;

struct WebWindowOptions {
  WindowConfig config;  // title, sizes and the start page
  std::string content_security_policy;  // the configured policy, completed for each page
  // Where the web view keeps local storage and its other data; it must stay the same from one
  // version to the next. Empty: default_web_data_folder() and default_web_cache_folder().
  std::string data_folder;
  std::string cache_folder;
  CommandHandler on_command;
  // The user's system, which the bridge tells the page as __VINDLE__.system.
  HostSystem system = HostSystem::Linux;
  // Whether the web view composites its layers (WebKit's hardware acceleration); none: where
  // the machine has a GPU.
  std::optional<bool> compositing;
  // Put into every page at document start after the bridge; empty in a normal run (a test
  // hook's watcher).
  std::string page_script;
  // A close request (the title bar's close button): close, or keep the window open. Without
  // a handler the window closes.
  std::function<CloseDecision()> on_close_request;
  // The window is gone after a close was allowed.
  std::function<void()> on_closed;
};

// How long a closing page may take over its last save before the window goes all the same, and
// how long the web view's helper processes may take over writing its storage.
inline constexpr std::chrono::seconds PAGE_CLOSE_WAIT{2};
inline constexpr std::chrono::seconds STORAGE_WRITE_WAIT{5};

// $XDG_DATA_HOME/auravindle/web and $XDG_CACHE_HOME/auravindle/web.
std::string default_web_data_folder();
std::string default_web_cache_folder();

class WebWindow final : public DesktopWindow {
 public:
  // Creates the window hidden and starts loading the start page. Needs GTK initialised.
  static vindle_core::Result<std::unique_ptr<WebWindow>> create(WebWindowOptions options);

  ~WebWindow() override;
  WebWindow(const WebWindow&) = delete;
  WebWindow& operator=(const WebWindow&) = delete;

  // Each a no-op once the window is gone.
  void show() override;
  void hide() override;
  void unminimize() override;
  // Raises the window and gives it the keyboard focus.
  void focus() override;
  bool visible() const override;

  // Runs an async function body in the page with each argument a text parameter by its name,
  // without waiting for it; nothing happens once the window is gone.
  void call_page(const std::string& body, const std::vector<std::pair<std::string, std::string>>& arguments);

  // Closes the window for good, keeping what the page holds: the page runs its unload handlers
  // (its pending save), then the window and the web view go and the web view's storage is
  // written to disk; then closed runs, on the main thread. A page that does not answer within
  // PAGE_CLOSE_WAIT, or storage not written within STORAGE_WRITE_WAIT, holds it up no longer.
  void close(std::function<void()> closed);

  // Null once the window has been closed.
  GtkWindow* gtk_window() const;
  WebKitWebView* web_view() const;

 private:
  struct Impl;
  explicit WebWindow(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// True for addresses on the pages' own origin (vindle://app/...).
bool is_page_address(const char* uri);

// The address of a front-end page on that origin: "vindle://app/" + page.
std::string page_address(std::string_view page);

}  // namespace vindle::desktop
