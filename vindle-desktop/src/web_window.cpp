#include "web_window.hpp"

#include <gdk/gdk.h>
#include <glib-unix.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif
#include <libsoup/soup.h>
#include <unistd.h>
// Debian 12's glibc declares these without C linkage.
extern "C" {
#include <sys/pidfd.h>
}

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "app_icon.hpp"
#include "frontend/embedded_assets.hpp"
#include "main_thread.hpp"
#include "vindle_core/json_write.hpp"

namespace vindle::desktop {

using vindle_core::fail;
using vindle_core::Result;

namespace {

constexpr const char* MESSAGE_HANDLER = "vindle";

// Put into the page before its own scripts. The page keeps invoke() for its lifetime, so the
// message handler is taken once here. Answers come back as one text: "1" + the answer's JSON
// text, or "0" + the error sentence as a JSON string, which the promise rejects with. The page
// also reads the user's system once, for the texts that name it (SYSTEM_SLOT is replaced).
constexpr std::string_view SYSTEM_SLOT = "@SYSTEM@";
constexpr std::string_view BRIDGE_SCRIPT = R"JS((() => {
  const handler = window.webkit.messageHandlers.vindle;
  const invoke = async (name, args) => {
    const text = JSON.stringify(args === undefined ? {} : args);
    const reply = await handler.postMessage({ name: String(name), args: text === undefined ? 'null' : text });
    if (typeof reply !== 'string' || reply === '') throw 'the program gave no answer';
    const value = JSON.parse(reply.slice(1));
    if (reply[0] === '1') return value;
    throw value;
  };
  Object.defineProperty(window, '__VINDLE__', {
    value: Object.freeze({ core: Object.freeze({ invoke }), system: '@SYSTEM@' }),
    enumerable: false, configurable: false, writable: false,
  });
})();)JS";

std::string bridge_script(HostSystem system) {
  std::string script(BRIDGE_SCRIPT);
  script.replace(script.find(SYSTEM_SLOT), SYSTEM_SLOT.size(), host_system_name(system));
  return script;
}

std::string string_property(JSCValue* object, const char* name, bool* found) {
  JSCValue* value = jsc_value_object_get_property(object, name);
  std::string text;
  *found = value && jsc_value_is_string(value);
  if (*found) {
    gchar* chars = jsc_value_to_string(value);
    text = chars;
    g_free(chars);
  }
  if (value) g_object_unref(value);
  return text;
}

void set_feature(WebKitSettings* settings, std::string_view identifier, bool enabled) {
  WebKitFeatureList* features = webkit_settings_get_all_features();
  for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
    WebKitFeature* feature = webkit_feature_list_get(features, i);
    if (identifier == webkit_feature_get_identifier(feature)) webkit_settings_set_feature_enabled(settings, feature, enabled);
  }
  webkit_feature_list_unref(features);
}

// Without a GPU, WebKit's compositor runs on Mesa's software rasteriser and redraws the whole
// window for every frame of a meter or an animation; painting only the changed rectangles costs a
// fraction of that. A machine with a render node keeps compositing on the GPU.
bool has_gpu_render_node() {
  GDir* dir = g_dir_open("/dev/dri", 0, nullptr);
  if (!dir) return false;
  bool found = false;
  while (const char* name = g_dir_read_name(dir)) {
    if (g_str_has_prefix(name, "renderD")) {
      found = true;
      break;
    }
  }
  g_dir_close(dir);
  return found;
}

// Told to a page loaded again after its web process ended.
constexpr std::string_view RELOADED_NOTICE =
    "The window's page stopped working and was loaded again; your setup is as it was last saved.";
// A page that ends this often within a minute is not loaded again: it would only end again.
constexpr std::size_t MAX_RELOADS_PER_MINUTE = 3;

const char* termination_text(WebKitWebProcessTerminationReason reason) {
  switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED: return "its process crashed";
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT: return "its process ran out of memory";
    default: return "its process ended";
  }
}

// WebKit's helper processes (each page's web process, the network process) are children of this
// process, named after WebKit. The network process writes the pages' local storage to disk once
// the last web view and its context are gone, and ends then; their end is the storage on disk.
std::vector<int> web_helper_pidfds() {
  std::vector<int> found;
  GDir* proc = g_dir_open("/proc", 0, nullptr);
  if (!proc) return found;
  const pid_t self = getpid();
  while (const char* name = g_dir_read_name(proc)) {
    const int pid = std::atoi(name);
    if (pid <= 0) continue;
    std::ifstream file(fmt::format("/proc/{}/stat", pid));
    const std::string stat{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    // "pid (comm) state ppid ...": the name may hold blanks and parentheses; the last ")" ends it.
    const std::size_t open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) continue;
    int parent = 0;
    char state = 0;
    if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &parent) != 2 || parent != self) continue;
    if (!std::string_view(stat).substr(open + 1, close - open - 1).starts_with("WebKit")) continue;
    if (const int fd = pidfd_open(pid, 0); fd >= 0) found.push_back(fd);
  }
  g_dir_close(proc);
  return found;
}

// Runs done once every helper whose pidfd is given has ended, or once the limit has passed.
class HelperWait {
 public:
  static void start(std::vector<int> pidfds, std::chrono::milliseconds limit, std::function<void()> done) {
    auto* wait = new HelperWait;
    wait->done_ = std::move(done);
    for (const int fd : pidfds) wait->helpers_.push_back({fd, g_unix_fd_add(fd, G_IO_IN, on_ended, wait)});
    wait->limit_ = g_timeout_add(static_cast<guint>(limit.count()), on_limit, wait);
    if (pidfds.empty()) wait->finish();
  }

 private:
  struct Helper {
    int fd;
    guint source;  // 0 once it has fired
  };

  static gboolean on_ended(gint fd, GIOCondition, gpointer data) {
    auto* wait = static_cast<HelperWait*>(data);
    for (Helper& helper : wait->helpers_) {
      if (helper.fd == fd) helper.source = 0;
    }
    if (std::all_of(wait->helpers_.begin(), wait->helpers_.end(), [](const Helper& h) { return h.source == 0; })) {
      wait->finish();
    }
    return G_SOURCE_REMOVE;
  }

  static gboolean on_limit(gpointer data) {
    auto* wait = static_cast<HelperWait*>(data);
    wait->limit_ = 0;
    wait->finish();
    return G_SOURCE_REMOVE;
  }

  void finish() {
    for (const Helper& helper : helpers_) {
      if (helper.source) g_source_remove(helper.source);
      ::close(helper.fd);
    }
    if (limit_) g_source_remove(limit_);
    std::function<void()> done = std::move(done_);
    delete this;
    done();
  }

  std::function<void()> done_;
  std::vector<Helper> helpers_;
  guint limit_ = 0;
};

guint milliseconds(std::chrono::milliseconds span) { return static_cast<guint>(span.count()); }

GList* icon_pixbufs() {
  GList* list = nullptr;
  for (const IconImage& image : app_icon_images()) {
    GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, image.size, image.size);
    guchar* pixels = gdk_pixbuf_get_pixels(pixbuf);
    const int stride = gdk_pixbuf_get_rowstride(pixbuf);
    for (int y = 0; y < image.size; ++y) {
      for (int x = 0; x < image.size; ++x) {
        const std::uint32_t argb = image.argb[static_cast<std::size_t>(y * image.size + x)];
        guchar* out = pixels + y * stride + x * 4;
        out[0] = static_cast<guchar>(argb >> 16);
        out[1] = static_cast<guchar>(argb >> 8);
        out[2] = static_cast<guchar>(argb);
        out[3] = static_cast<guchar>(argb >> 24);
      }
    }
    list = g_list_append(list, pixbuf);
  }
  return list;
}

}  // namespace

bool is_page_address(const char* uri) {
  if (!uri) return false;
  GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr);
  if (!parsed) return false;
  const char* scheme = g_uri_get_scheme(parsed);
  const char* host = g_uri_get_host(parsed);
  const bool ours = scheme && PAGE_SCHEME == scheme && host && PAGE_HOST == host && !g_uri_get_userinfo(parsed) &&
                    g_uri_get_port(parsed) == -1;
  g_uri_unref(parsed);
  return ours;
}

std::string page_address(std::string_view page) {
  return fmt::format("{}://{}/{}", PAGE_SCHEME, PAGE_HOST, page);
}

std::string default_web_data_folder() { return std::string(g_get_user_data_dir()) + "/auravindle/web"; }
std::string default_web_cache_folder() { return std::string(g_get_user_cache_dir()) + "/auravindle/web"; }

struct WebWindow::Impl {
  WebWindowOptions options;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  WebKitWebContext* context = nullptr;
  WebKitUserContentManager* content = nullptr;
  std::vector<gint64> reloads;  // when the page was loaded again after its process ended
  bool tell_reloaded = false;   // the next finished load is such a page
  bool closing = false;
  std::function<void()> closed;
  guint close_wait = 0;  // the page's time to close
  guint close_turn = 0;  // the window goes at this turn of the loop
  GCancellable* settling = nullptr;  // the page's last storage question

  ~Impl() {
    for (const guint source : {close_wait, close_turn}) {
      if (source) g_source_remove(source);
    }
    stop_settling();
    release();
  }

  // The window, the web view and their web context go.
  void release() {
    if (content) {
      g_signal_handlers_disconnect_by_data(content, this);
      g_object_unref(content);
      content = nullptr;
    }
    if (view) g_signal_handlers_disconnect_by_data(view, this);
    if (window) {
      g_signal_handlers_disconnect_by_data(window, this);
      gtk_widget_destroy(window);
    }
    window = nullptr;
    view = nullptr;
    if (context) g_object_unref(context);
    context = nullptr;
  }

  void close(std::function<void()> then) {
    if (closing) return;
    closing = true;
    closed = std::move(then);
    if (!view) return finish_close();
    g_signal_connect(view, "close", G_CALLBACK(on_page_closed), this);
    close_wait = g_timeout_add(milliseconds(PAGE_CLOSE_WAIT), on_close_wait, this);
    // The page's beforeunload handlers run first: its pending save among them.
    webkit_web_view_try_close(view);
  }

  // The page has run its unload handlers. What they stored goes from its web process to WebKit's
  // network process, which keeps the storage, as messages sent behind the page's back; ended
  // now, the web process could take them with it. A question to the same storage, answered only
  // after every message sent before it, makes sure they are there; then the window may go.
  static void on_page_closed(WebKitWebView* view, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    if (self->settling || self->close_turn) return;
    self->settling = g_cancellable_new();
    webkit_web_view_call_async_javascript_function(
        view, "await indexedDB.databases(); return true", -1, nullptr, nullptr, nullptr, self->settling,
        +[](GObject* view, GAsyncResult* result, gpointer data) {
          GError* error = nullptr;
          JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
          if (value) g_object_unref(value);
          const bool cancelled = error && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
          if (error) g_error_free(error);
          if (cancelled) return;  // the window went meanwhile, or is going
          auto* self = static_cast<Impl*>(data);
          // Not from inside the web view's own call: the view goes at the loop's next turn.
          if (!self->close_turn) self->close_turn = g_idle_add(on_close_turn, self);
        },
        self);
  }

  void stop_settling() {
    if (!settling) return;
    g_cancellable_cancel(settling);
    g_object_unref(settling);
    settling = nullptr;
  }

  static gboolean on_close_turn(gpointer data) {
    auto* self = static_cast<Impl*>(data);
    self->close_turn = 0;
    self->finish_close();
    return G_SOURCE_REMOVE;
  }

  static gboolean on_close_wait(gpointer data) {
    auto* self = static_cast<Impl*>(data);
    self->close_wait = 0;
    std::fprintf(stderr, "the window's page did not close within %lld s; closing it all the same\n",
                 static_cast<long long>(PAGE_CLOSE_WAIT.count()));
    self->finish_close();
    return G_SOURCE_REMOVE;
  }

  void finish_close() {
    for (guint* source : {&close_wait, &close_turn}) {
      if (*source) g_source_remove(*source);
      *source = 0;
    }
    stop_settling();
    release();
    HelperWait::start(web_helper_pidfds(), STORAGE_WRITE_WAIT, std::move(closed));
  }

  static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API || self->closing) return;
    // Left as it is, the window would stay empty for good.
    const gint64 now = g_get_monotonic_time();
    std::erase_if(self->reloads, [now](gint64 at) { return now - at >= 60 * G_USEC_PER_SEC; });
    if (self->reloads.size() >= MAX_RELOADS_PER_MINUTE) {
      std::fprintf(stderr, "the window's page ended (%s), %zu times within a minute; it is not loaded again\n",
                   termination_text(reason), self->reloads.size() + 1);
      return;
    }
    self->reloads.push_back(now);
    std::fprintf(stderr, "the window's page ended (%s); loading it again\n", termination_text(reason));
    self->tell_reloaded = true;
    webkit_web_view_load_uri(self->view, page_address(self->options.config.page).c_str());
  }

  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    if (event != WEBKIT_LOAD_FINISHED || !self->tell_reloaded) return;
    self->tell_reloaded = false;
    self->call_page("toast(text, { ms: 10000 }); return true", {{"text", std::string(RELOADED_NOTICE)}});
  }

  void call_page(const std::string& body, const std::vector<std::pair<std::string, std::string>>& arguments) {
    if (!view) return;
    GVariantBuilder named;
    g_variant_builder_init(&named, G_VARIANT_TYPE_VARDICT);
    for (const auto& [name, text] : arguments) {
      g_variant_builder_add(&named, "{sv}", name.c_str(), g_variant_new_string(text.c_str()));
    }
    webkit_web_view_call_async_javascript_function(view, body.c_str(), -1, g_variant_builder_end(&named), nullptr,
                                                   nullptr, nullptr, nullptr, nullptr);
  }

  static void serve(WebKitURISchemeRequest* request, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    const char* path = webkit_uri_scheme_request_get_path(request);
    std::optional<frontend::ServedAsset> asset;
    if (is_page_address(webkit_uri_scheme_request_get_uri(request))) {
      asset = frontend::serve_asset(path ? path : "", self->options.content_security_policy);
    }
    if (!asset) {
      GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no page at %s", path ? path : "");
      webkit_uri_scheme_request_finish_error(request, error);
      g_error_free(error);
      return;
    }
    const auto length = static_cast<gint64>(asset->body.size());
    GBytes* bytes = g_bytes_new(asset->body.data(), asset->body.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    g_bytes_unref(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, length);
    g_object_unref(stream);
    webkit_uri_scheme_response_set_status(response, 200, "OK");
    webkit_uri_scheme_response_set_content_type(response, asset->content_type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    if (!asset->content_security_policy.empty()) {
      soup_message_headers_append(headers, "Content-Security-Policy", asset->content_security_policy.c_str());
    }
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
  }

  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer) {
    switch (type) {
      case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
        WebKitNavigationAction* action =
            webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        if (is_page_address(uri)) {
          webkit_policy_decision_use(decision);
        } else {
          webkit_policy_decision_ignore(decision);
        }
        return TRUE;
      }
      case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
        webkit_policy_decision_ignore(decision);
        return TRUE;
      default:
        return FALSE;
    }
  }

  static gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                             gpointer data) {
    auto* self = static_cast<Impl*>(data);
    JSCContext* js = jsc_value_get_context(message);
    g_object_ref(js);
    webkit_script_message_reply_ref(reply);
    Responder responder([js, reply](Reply answer) {
      run_on_main_thread([js, reply, answer = std::move(answer)] {
        const std::string text = (answer.ok ? "1" : "0") + answer.json;
        JSCValue* value = jsc_value_new_string(js, text.c_str());
        webkit_script_message_reply_return_value(reply, value);
        g_object_unref(value);
        webkit_script_message_reply_unref(reply);
        g_object_unref(js);
      });
    });
    bool has_name = false, has_args = false;
    std::string name, args;
    if (jsc_value_is_object(message)) {
      name = string_property(message, "name", &has_name);
      args = string_property(message, "args", &has_args);
    }
    if (!has_name || !has_args) {
      std::move(responder).send(vindle_core::fail("the page sent a command the program cannot read"));
    } else if (!self->options.on_command) {
      std::move(responder).send(vindle_core::fail(command_not_found(name)));
    } else {
      self->options.on_command(std::move(name), std::move(args), std::move(responder));
    }
    return TRUE;
  }

  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    if (self->options.on_close_request && self->options.on_close_request() == CloseDecision::keep_open) return TRUE;
    return FALSE;
  }

  static void on_destroy(GtkWidget*, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    self->window = nullptr;
    self->view = nullptr;
    if (self->options.on_closed) self->options.on_closed();
  }

  Result<void> build() {
    const std::string data_folder = options.data_folder.empty() ? default_web_data_folder() : options.data_folder;
    const std::string cache_folder = options.cache_folder.empty() ? default_web_cache_folder() : options.cache_folder;
    if (g_mkdir_with_parents(data_folder.c_str(), 0700) != 0) {
      return fail(fmt::format("cannot create the folder {}: {}", data_folder, g_strerror(errno)));
    }
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
        "base-data-directory", data_folder.c_str(), "base-cache-directory", cache_folder.c_str(), nullptr);
    context = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);
    webkit_web_context_register_uri_scheme(context, PAGE_SCHEME.data(), serve, this, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, PAGE_SCHEME.data());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, PAGE_SCHEME.data());

    content = webkit_user_content_manager_new();
    WebKitUserScript* bridge =
        webkit_user_script_new(bridge_script(options.system).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, bridge);
    webkit_user_script_unref(bridge);
    if (!options.page_script.empty()) {
      WebKitUserScript* extra =
          webkit_user_script_new(options.page_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                 WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
      webkit_user_content_manager_add_script(content, extra);
      webkit_user_script_unref(extra);
    }
    g_signal_connect(content, "script-message-with-reply-received::vindle", G_CALLBACK(on_message), this);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, MESSAGE_HANDLER, nullptr);

    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    // The page drains the tray's and the shortcuts' events on a 100 ms timer also while the
    // window sits hidden in the tray; WebKit would otherwise slow a hidden page's timers to about
    // one a second.
    set_feature(settings, "HiddenPageDOMTimerThrottling", false);
    if (!options.compositing.value_or(has_gpu_render_node())) {
      webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
      // Without compositing, WebKit runs a view transition but never shows the page again after
      // it: the window keeps its empty background for good, also across reloads. Offered no
      // transitions, the page changes its views in place.
      set_feature(settings, "ViewTransitions", false);
      // An overlay scrollbar fades in and out after every scroll and every change of the page's
      // height, and each fade redraws the window for seconds on the CPU: classic scrollbars stay.
      g_object_set(gtk_settings_get_default(), "gtk-overlay-scrolling", FALSE, nullptr);
    }

    view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content,
                                        "settings", settings, nullptr));
    g_object_unref(settings);
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), this);
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), this);
    const WindowConfig& config = options.config;
    gtk_widget_set_size_request(GTK_WIDGET(view), config.min_width, config.min_height);

    window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), config.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window), config.width, config.height);
    GList* icons = icon_pixbufs();
    gtk_window_set_icon_list(GTK_WINDOW(window), icons);
    g_list_free_full(icons, g_object_unref);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    gtk_widget_show(GTK_WIDGET(view));
    g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), this);
    g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), this);

    webkit_web_view_load_uri(view, page_address(config.page).c_str());
    if (config.visible) gtk_widget_show(window);
    return {};
  }
};

Result<std::unique_ptr<WebWindow>> WebWindow::create(WebWindowOptions options) {
  auto impl = std::make_unique<Impl>();
  impl->options = std::move(options);
  if (auto built = impl->build(); !built) return built.failure();
  return std::unique_ptr<WebWindow>(new WebWindow(std::move(impl)));
}

WebWindow::WebWindow(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
WebWindow::~WebWindow() = default;

void WebWindow::close(std::function<void()> closed) { impl_->close(std::move(closed)); }

void WebWindow::show() {
  if (impl_->window) gtk_widget_show(impl_->window);
}

void WebWindow::hide() {
  if (impl_->window) gtk_widget_hide(impl_->window);
}

void WebWindow::unminimize() {
  if (impl_->window) gtk_window_deiconify(GTK_WINDOW(impl_->window));
}

void WebWindow::focus() {
  if (!impl_->window) return;
  guint32 timestamp = GDK_CURRENT_TIME;
#ifdef GDK_WINDOWING_X11
  // A window manager that prevents focus stealing wants a real time for a window that is
  // raised without a click in it (a second launch, a tray click).
  GdkWindow* gdk_window = gtk_widget_get_window(impl_->window);
  if (gdk_window && GDK_IS_X11_WINDOW(gdk_window)) timestamp = gdk_x11_get_server_time(gdk_window);
#endif
  gtk_window_present_with_time(GTK_WINDOW(impl_->window), timestamp);
}

void WebWindow::call_page(const std::string& body, const std::vector<std::pair<std::string, std::string>>& arguments) {
  impl_->call_page(body, arguments);
}

bool WebWindow::visible() const { return impl_->window && gtk_widget_get_visible(impl_->window); }

GtkWindow* WebWindow::gtk_window() const { return impl_->window ? GTK_WINDOW(impl_->window) : nullptr; }
WebKitWebView* WebWindow::web_view() const { return impl_->view; }

}  // namespace vindle::desktop
