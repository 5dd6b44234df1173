#include "web_window.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include <fmt/format.h>

#include "session_support.hpp"
#include "vindle_testing/temp_folder.hpp"

namespace vindle::desktop {
namespace {

using testing::turn_for;
using testing::turn_until;

// Answers like the real dispatcher would for the few commands the tests use.
void test_dispatcher(std::vector<std::string>& seen, std::string name, std::string args, Responder responder) {
  seen.push_back(name);
  if (name == "app_version") {
    std::move(responder).send(std::string("\"0.1.1\""));
  } else if (name == "echo") {
    std::move(responder).send(std::move(args));
  } else if (name == "later") {
    std::thread([responder = std::move(responder)]() mutable {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      std::move(responder).send(std::string("[\"from a worker\"]"));
    }).detach();
  } else if (name == "forgotten") {
    // dropped without an answer
  } else {
    std::move(responder).send(vindle_core::fail(fmt::format("unknown command {}", name)));
  }
}

// Records policy violations and script errors from the first moment of every page.
constexpr const char* WATCH_SCRIPT = R"JS(
  window.__problems = [];
  document.addEventListener('securitypolicyviolation', (e) => __problems.push(`${e.violatedDirective} ${e.blockedURI}`));
  window.addEventListener('error', (e) => __problems.push(`error ${e.message}`));
)JS";

class WebWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The page follows the desktop's colour preference; the dark theme is the one checked.
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", TRUE, nullptr);
  }
  void TearDown() override { window_.reset(); }

  WebWindowOptions options() {
    WebWindowOptions options;
    options.config = build_context().main_window;
    options.content_security_policy = build_context().content_security_policy;
    options.data_folder = folder_ + "/data";
    options.cache_folder = folder_ + "/cache";
    options.on_command = [this](std::string name, std::string args, Responder responder) {
      test_dispatcher(seen_, std::move(name), std::move(args), std::move(responder));
    };
    return options;
  }

  // Opens the window with the problem watcher in place and waits for its own start page.
  // (Loading the page a second time right after creation races the first load in WebKit.)
  void open(WebWindowOptions opts) {
    opts.page_script = WATCH_SCRIPT + opts.page_script;
    auto created = WebWindow::create(std::move(opts));
    ASSERT_TRUE(created.ok()) << created.error();
    window_ = std::move(created.value());
    // The load's events arrive from the web process, so none can pass before the main loop turns.
    loaded_ = false;
    const gulong handler = g_signal_connect(window_->web_view(), "load-changed",
                                            G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer flag) {
                                              if (event == WEBKIT_LOAD_FINISHED) *static_cast<bool*>(flag) = true;
                                            }),
                                            &loaded_);
    ASSERT_TRUE(turn_until([&] { return loaded_; }, std::chrono::seconds(30))) << "the page did not load";
    g_signal_handler_disconnect(window_->web_view(), handler);
  }

  // Runs an async function body in the page and gives its result as JSON text, or the
  // JavaScript exception's message prefixed with "exception: ".
  std::string run(const std::string& body) {
    struct Outcome {
      bool done = false;
      std::string text;
    } outcome;
    const std::string wrapped = "return JSON.stringify(await (async () => {" + body + "})());";
    webkit_web_view_call_async_javascript_function(
        window_->web_view(), wrapped.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
        +[](GObject* view, GAsyncResult* result, gpointer data) {
          auto* out = static_cast<Outcome*>(data);
          GError* error = nullptr;
          JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
          if (value) {
            gchar* text = jsc_value_to_string(value);
            out->text = text;
            g_free(text);
            g_object_unref(value);
          } else {
            out->text = std::string("exception: ") + error->message;
            g_error_free(error);
          }
          out->done = true;
        },
        &outcome);
    EXPECT_TRUE(turn_until([&] { return outcome.done; })) << body;
    return outcome.text;
  }

  vindle_test::TempFolder temp_;
  const std::string& folder_ = temp_.path();
  std::vector<std::string> seen_;
  std::unique_ptr<WebWindow> window_;
  bool loaded_ = false;
};

TEST_F(WebWindowTest, ThePageLoadsUnderItsPolicyAndReachesTheCommands) {
  ASSERT_NO_FATAL_FAILURE(open(options()));
  EXPECT_FALSE(window_->visible());  // created hidden, page loaded all the same
  EXPECT_EQ(run("return location.origin"), "\"vindle://app\"");
  EXPECT_EQ(run("return document.title"), "\"Auravindle\"");
  // The page core ran its start-up through the bridge.
  EXPECT_TRUE(turn_until([&] { return std::find(seen_.begin(), seen_.end(), "normalize") != seen_.end(); }));
  EXPECT_EQ(run("return __problems"), "[]");

  EXPECT_EQ(run("return await __VINDLE__.core.invoke('app_version', {})"), "\"0.1.1\"");
  EXPECT_EQ(run("return await __VINDLE__.core.invoke('echo', {a: [1, 'x'], b: null})"), R"({"a":[1,"x"],"b":null})");
  EXPECT_EQ(run("return await __VINDLE__.core.invoke('later', {})"), R"(["from a worker"])");
  EXPECT_EQ(run("try { await __VINDLE__.core.invoke('no_such', {}); return 'resolved'; }"
                " catch (e) { return [typeof e, e]; }"),
            R"(["string","unknown command no_such"])");
  EXPECT_EQ(run("try { await __VINDLE__.core.invoke('forgotten', {}); return 'resolved'; }"
                " catch (e) { return e; }"),
            "\"the command ended without an answer\"");
}

// The page takes the words of the system the bridge names: Linux unless told otherwise.
TEST_F(WebWindowTest, TheBridgeTellsThePageTheSystemWhoseWordsItUses) {
  for (const auto& [system, seen] : {std::pair{HostSystem::Linux, R"(["linux","Same as the desktop"])"},
                                     std::pair{HostSystem::Windows, R"(["windows","Same as Windows"])"}}) {
    WebWindowOptions opts = options();
    opts.system = system;
    ASSERT_NO_FATAL_FAILURE(open(std::move(opts)));
    EXPECT_EQ(run("return [__VINDLE__.system, sysText('Same as Windows', 'Same as the desktop')]"), seen);
    window_.reset();
  }
}

TEST_F(WebWindowTest, AHiddenPageKeepsItsTimersGoing) {
  ASSERT_NO_FATAL_FAILURE(open(options()));
  ASSERT_FALSE(window_->visible());
  // 20 ticks of a 50 ms timer in one second; a throttled hidden page gets a handful.
  EXPECT_EQ(run("let n = 0; const t = setInterval(() => ++n, 50);"
                "await new Promise((r) => setTimeout(r, 1000)); clearInterval(t); return [document.hidden, n >= 12]"),
            "[true,true]");
}

TEST_F(WebWindowTest, EveryPageCarriesThePolicy) {
  ASSERT_NO_FATAL_FAILURE(open(options()));
  // Inline script and an inline handler are refused; the refusal is reported as a violation.
  EXPECT_EQ(run("const s = document.createElement('script'); s.textContent = 'window.__inline = 1';"
                "document.body.append(s);"
                "const d = document.createElement('div'); d.setAttribute('onclick', 'window.__inline = 2'); d.click();"
                "await new Promise((r) => setTimeout(r, 50));"
                "return [window.__inline === undefined, __problems.filter((p) => p.startsWith('script-src')).length]"),
            "[true,2]");
  // A style attribute applies.
  EXPECT_EQ(run("const d = document.createElement('div'); d.style.color = 'rgb(1, 2, 3)'; document.body.append(d);"
                "return getComputedStyle(d).color"),
            "\"rgb(1, 2, 3)\"");
}

TEST_F(WebWindowTest, NavigationOffTheOriginIsRefused) {
  ASSERT_NO_FATAL_FAILURE(open(options()));
  for (const char* address : {"https://example.com/", "file:///etc/hostname", "vindle://other/index.html",
                              "data:text/html,<p>x</p>"}) {
    SCOPED_TRACE(address);
    EXPECT_EQ(run(fmt::format("window.__stay = 42; location.href = '{}'; return true", address)), "true");
    turn_for(std::chrono::milliseconds(300));
    EXPECT_EQ(run("return [location.href, window.__stay]"), R"(["vindle://app/index.html",42])");
  }
  // A dropped file or a direct load of a foreign address is refused the same way.
  webkit_web_view_load_uri(window_->web_view(), "file:///etc/hostname");
  turn_for(std::chrono::milliseconds(300));
  EXPECT_STREQ(webkit_web_view_get_uri(window_->web_view()), "vindle://app/index.html");
  EXPECT_EQ(run("return window.__stay"), "42");
  // No new window opens.
  const auto toplevels = [] {
    GList* list = gtk_window_list_toplevels();
    const guint count = g_list_length(list);
    g_list_free(list);
    return count;
  };
  const guint before = toplevels();
  EXPECT_EQ(run("return window.open('https://example.com/') === null"), "true");
  turn_for(std::chrono::milliseconds(300));
  EXPECT_EQ(toplevels(), before);
}

TEST_F(WebWindowTest, ShownWindowHasItsSizeAndTheDarkBackground) {
  ASSERT_NO_FATAL_FAILURE(open(options()));
  window_->unminimize();
  window_->show();
  window_->focus();
  ASSERT_TRUE(turn_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(window_->gtk_window())); }));
  int width = 0, height = 0;
  gtk_window_get_size(window_->gtk_window(), &width, &height);
  EXPECT_EQ(width, 1180);
  EXPECT_EQ(height, 800);
  EXPECT_EQ(run("return [innerWidth, innerHeight]"), "[1180,800]");

  struct Shot {
    bool done = false;
    cairo_surface_t* surface = nullptr;
  } shot;
  turn_for(std::chrono::milliseconds(300));  // let the first frame reach the screen
  webkit_web_view_get_snapshot(
      window_->web_view(), WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
      +[](GObject* view, GAsyncResult* result, gpointer data) {
        auto* out = static_cast<Shot*>(data);
        out->surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(view), result, nullptr);
        out->done = true;
      },
      &shot);
  ASSERT_TRUE(turn_until([&] { return shot.done; }));
  ASSERT_NE(shot.surface, nullptr);
  if (const char* keep = std::getenv("VINDLE_SCREENSHOT")) cairo_surface_write_to_png(shot.surface, keep);
  cairo_surface_flush(shot.surface);
  const int shot_height = cairo_image_surface_get_height(shot.surface);
  const int stride = cairo_image_surface_get_stride(shot.surface);
  const unsigned char* data = cairo_image_surface_get_data(shot.surface);
  const auto pixel = [&](int x, int y) {
    return *reinterpret_cast<const std::uint32_t*>(data + y * stride + x * 4) & 0xffffff;
  };
  EXPECT_EQ(pixel(10, shot_height - 10), 0x0e1013u);
  EXPECT_EQ(pixel(cairo_image_surface_get_width(shot.surface) / 2, shot_height - 10), 0x0e1013u);
  cairo_surface_destroy(shot.surface);

  // It cannot be made smaller than its minimum.
  gtk_window_resize(window_->gtk_window(), 300, 200);
  // The X server answers the resize in its own time; wait for the answer, then check it.
  turn_until([&] {
    gtk_window_get_size(window_->gtk_window(), &width, &height);
    return width != 1180 && height != 800;
  });
  EXPECT_EQ(width, 640);
  EXPECT_EQ(height, 520);
}

TEST_F(WebWindowTest, ACloseRequestCanHideTheWindowInstead) {
  bool to_tray = true;
  bool closed = false;
  WebWindowOptions opts = options();
  opts.on_close_request = [&] {
    if (!to_tray) return CloseDecision::close;
    window_->hide();
    return CloseDecision::keep_open;
  };
  opts.on_closed = [&] { closed = true; };
  ASSERT_NO_FATAL_FAILURE(open(std::move(opts)));
  window_->show();
  ASSERT_TRUE(turn_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(window_->gtk_window())); }));

  gtk_window_close(window_->gtk_window());
  ASSERT_TRUE(turn_until([&] { return !window_->visible(); }));
  EXPECT_FALSE(closed);
  ASSERT_NE(window_->gtk_window(), nullptr);
  // Hidden, not reloaded: the page still answers with its state intact.
  EXPECT_EQ(run("window.__kept = 'yes'; return location.href"), "\"vindle://app/index.html\"");
  window_->show();
  EXPECT_TRUE(window_->visible());
  EXPECT_EQ(run("return window.__kept"), "\"yes\"");

  to_tray = false;
  gtk_window_close(window_->gtk_window());
  ASSERT_TRUE(turn_until([&] { return closed; }));
  EXPECT_EQ(window_->gtk_window(), nullptr);
}

TEST_F(WebWindowTest, LocalStorageOutlivesTheWindow) {
  ASSERT_NO_FATAL_FAILURE(open(options()));
  EXPECT_EQ(run("localStorage.setItem('vw.test', 'kept'); return localStorage.getItem('vw.test')"), "\"kept\"");
  window_.reset();
  // The browser's storage process writes the value out on its own time after the window goes,
  // which on a busy machine takes more than a moment: a new window looks again for up to 10 s.
  std::string seen;
  for (const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);;) {
    turn_for(std::chrono::milliseconds(500));
    ASSERT_NO_FATAL_FAILURE(open(options()));
    seen = run("return localStorage.getItem('vw.test')");
    if (seen == "\"kept\"" || std::chrono::steady_clock::now() > end) break;
    window_.reset();
  }
  EXPECT_EQ(seen, "\"kept\"");
}

}  // namespace
}  // namespace vindle::desktop
