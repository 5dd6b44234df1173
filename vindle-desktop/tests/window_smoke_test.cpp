// The real program in a desktop session of its own: it starts with its window and page, the
// page answers under its policy, the window shows the theme's background, a close goes to the
// tray, a second launch brings the window back, the easy view moves again after the tray, a tray
// that appears after the program takes its icon, a global shortcut and the tray menu reach the
// page through its event loop, and "Quit Auravindle" ends it with 0. The page is reached through
// the program's test hook (AURAVINDLE_TEST_HOOK), which only tests switch on.

// gtest and the program's headers go before Xlib, whose macros (None, Bool) would break them.
#include <gtest/gtest.h>

#include "vindle_app/desktop_handlers.hpp"
#include "vindle_core/app_id.hpp"
#include "vindle_core/json_read.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <gio/gio.h>
#include <gtk/gtk.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "fake_watcher.hpp"
#include "real_window.hpp"
#include "vindle_testing/temp_folder.hpp"

namespace vindle::desktop {
namespace {

using testing::BusClient;
using testing::FakeWatcher;
using testing::PageHook;
using testing::Picture;
using testing::Program;
using testing::Rgb;
using testing::START_LIMIT;
using testing::X11WindowCapture;
using vindle_test::TempFolder;
using testing::turn_for;
using testing::turn_until;
using testing::xdotool;

constexpr std::uint32_t THEME_BACKGROUND = 0x0e1013;

class WindowSmokeTest : public ::testing::Test {
 protected:
  std::string page(const std::string& body) { return page_(body); }
  void wait_for_page() { page_.wait_for_start(); }
  static ::Window main_window() { return testing::x11_main_window(); }
  static bool window_shown() { return testing::x11_window_shown(); }

  static void request_close() { testing::x11_request_close(); }

  static std::string tray_item(FakeWatcher& watcher) { return watcher.latest_item(START_LIMIT); }

  // A text property of the tray item as a tray host reads it.
  std::string item_text(const std::string& item, const char* property) {
    GVariant* reply = bus_.call(item, "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get",
                                g_variant_new("(ss)", "org.kde.StatusNotifierItem", property));
    if (!reply) return "(none)";
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    std::string text = g_variant_is_of_type(value, G_VARIANT_TYPE_STRING) ? g_variant_get_string(value, nullptr) : "(not text)";
    g_variant_unref(value);
    g_variant_unref(reply);
    return text;
  }

  void skip_setup_wizard() { page_.skip_setup_wizard(); }

  // The General pane of the Settings dialog, drawn once the page knows whether a tray shows the
  // icon: [switch disabled, switch on, its hint].
  std::string tray_switch_once(const char* disabled) {
    const std::string read =
        "const box = document.getElementById('set-tray');"
        "return box ? [box.disabled, box.checked, box.closest('.set-card').querySelector('p').textContent] : null";
    page("if (!document.getElementById('hotkeys').open) document.querySelector('header [data-open=hotkeys]').click();"
         "goSetTab('general'); return true");
    std::string shown;
    // Drawn once three answers are in, the sound server's defaults among them: slow when busy.
    turn_until([&] {
      shown = page(read);
      return shown.rfind(std::string("[") + disabled + ",", 0) == 0;
    }, START_LIMIT);
    page("document.getElementById('hotkeys').close(); return true");
    return shown;
  }

  PageHook page_;
  BusClient& bus_ = page_.bus();
};

TEST_F(WindowSmokeTest, StartsWithItsPageUnderThePolicyAndTheThemeBackground) {
  FakeWatcher watcher(true);
  // The test host's updater file means nothing to auravindle: its feed is fixed when it is built.
  TempFolder folder;
  const std::string updater_file = folder.path() + "/updater.json";
  std::ofstream(updater_file) << R"({"endpoints":["https://127.0.0.1:9/latest.json"],"pubkey":"","ca_file":""})";
  g_setenv("VINDLE_TESTHOST_UPDATER", updater_file.c_str(), TRUE);
  Program program({});
  g_unsetenv("VINDLE_TESTHOST_UPDATER");
  ASSERT_NO_FATAL_FAILURE(wait_for_page());
  EXPECT_TRUE(turn_until([&] { return window_shown(); }));

  EXPECT_EQ(page("return location.href"), "\"vindle://app/index.html\"");
  EXPECT_EQ(page("return __problems"), "[]");
  EXPECT_EQ(page("return await __VINDLE__.core.invoke('app_version')"), "\"0.1.1\"");
  if (std::string_view(VINDLE_UPDATE_ENDPOINT).empty()) {
    EXPECT_EQ(page("return (await __VINDLE__.core.invoke('check_update')).error"),
              "\"Updater does not have any endpoints set.\"");
  }
  EXPECT_EQ(page("try { await __VINDLE__.core.invoke('set_graph', {}); return 'resolved'; }"
                 " catch (e) { return [typeof e, e]; }"),
            R"(["string","invalid args `graph` for command `set_graph`: command set_graph missing required key graph"])");
  // The policy is in force: an inline script does not run and is reported.
  EXPECT_EQ(page("const s = document.createElement('script'); s.textContent = 'window.__inline = 1';"
                 "document.body.append(s); await new Promise((r) => setTimeout(r, 50));"
                 "return [window.__inline === undefined, __problems.filter((p) => p.startsWith('script-src')).length]"),
            "[true,1]");
  // The theme button draws its icon as an outline.
  EXPECT_EQ(page("const s = getComputedStyle(document.querySelector('#theme svg'));"
                 "return [s.fill, s.strokeWidth, s.width]"),
            R"(["none","1.75px","18px"])");

  X11WindowCapture capture;
  std::unique_ptr<Picture> shot;
  const bool dark = turn_until([&] {
    shot = capture.picture();
    return shot && shot->pixel(20, shot->height() - 20) == THEME_BACKGROUND;
  });
  ASSERT_NE(shot, nullptr);
  shot->save("window-smoke.png");
  EXPECT_TRUE(dark) << std::hex << shot->pixel(20, shot->height() - 20);
  EXPECT_EQ(shot->pixel(shot->width() / 2, shot->height() - 20), THEME_BACKGROUND);

  const std::string item = tray_item(watcher);
  ASSERT_FALSE(item.empty());
  ASSERT_TRUE(bus_.click(item, "Quit Auravindle"));
  EXPECT_EQ(program.wait_for_exit(std::chrono::seconds(10)), 0);
  EXPECT_EQ(program.stderr_text().find("no tray icon"), std::string::npos) << program.stderr_text();
}

// The console's faders are range controls turned upright by the style sheet; in the window's own
// engine a fader stands taller than wide, and the Up arrow key raises it.
TEST_F(WindowSmokeTest, AConsoleFaderStandsUprightAndTheUpArrowRaisesIt) {
  FakeWatcher watcher(true);
  Program program({});
  ASSERT_NO_FATAL_FAILURE(wait_for_page());
  ASSERT_TRUE(turn_until([&] { return window_shown(); }));
  // The console is drawn once start-up has the session.
  ASSERT_TRUE(turn_until([&] { return page("return document.querySelector('[data-gain=strip-0]') !== null") == "true"; }));
  ASSERT_NO_FATAL_FAILURE(skip_setup_wizard());
  EXPECT_EQ(page("document.body.dataset.mode = 'advanced';"
                 "const box = document.querySelector('#view-mixer [data-gain=strip-0]').getBoundingClientRect();"
                 "return [box.width, box.height > 3 * box.width]"),
            "[28,true]");
  ASSERT_NO_FATAL_FAILURE(xdotool({"windowfocus", "--sync", std::to_string(main_window())}));
  EXPECT_EQ(page("const fader = document.querySelector('#view-mixer [data-gain=strip-0]'); fader.focus();"
                 "return document.activeElement === fader"),
            "true");
  ASSERT_NO_FATAL_FAILURE(xdotool({"key", "Up"}));
  EXPECT_TRUE(turn_until([&] { return page("return document.getElementById('gs0').textContent") == "\"+0.5 dB\""; }));
  EXPECT_EQ(page("return [document.querySelector('#view-mixer [data-gain=strip-0]').value, preset.graph.strips[0].gain.toFixed(6)]"),
            R"(["5","1.059254"])");
}

// Closed to the tray from the console, shown again and switched to the easy view: the power glow,
// its live dot and the flowing arrows move as before. Every endless animation stands still while
// the window is away, and moves again once it is back. The simulated machine runs the engine.
TEST_F(WindowSmokeTest, TheEasyViewMovesAgainAfterTheWindowComesBackFromTheTray) {
  FakeWatcher watcher(true);
  Program program({}, true, {{"AURAVINDLE_PLATFORM", "sim"}});
  ASSERT_NO_FATAL_FAILURE(wait_for_page());
  ASSERT_TRUE(turn_until([&] { return window_shown(); }));
  ASSERT_TRUE(turn_until([&] { return page("return typeof preset === 'object' && preset !== null") == "true"; }));
  ASSERT_NO_FATAL_FAILURE(skip_setup_wizard());
  const std::string endless = "return document.getAnimations()"
                              ".filter((a) => a.effect?.getComputedTiming().iterations === Infinity)"
                              ".map((a) => `${a.animationName}:${a.playState}`).sort().join()";
  const auto shows = [&](const std::string& wanted) { return turn_until([&] { return page(endless) == wanted; }); };
  const std::string easy_moving = "\"breathe:running,flow:running,flow:running,flow:running,live:running,ring:running\"";

  page("document.getElementById('go').click(); return true");
  ASSERT_TRUE(turn_until([&] { return page("return document.getElementById('state').dataset.state") == "\"running\""; }));
  page("if (mode !== 'easy') document.getElementById('mode').click(); return true");
  ASSERT_TRUE(shows(easy_moving)) << page(endless);
  page("document.getElementById('mode').click(); return true");
  ASSERT_TRUE(shows("\"ring:running\"")) << page(endless);

  request_close();
  ASSERT_TRUE(turn_until([&] { return !window_shown(); }));
  EXPECT_TRUE(shows("\"ring:paused\"")) << page(endless);
  ASSERT_TRUE(bus_.click(tray_item(watcher), "Show Auravindle"));
  ASSERT_TRUE(turn_until([&] { return window_shown(); }));
  EXPECT_TRUE(shows("\"ring:running\"")) << page(endless);
  page("document.getElementById('mode').click(); return true");
  EXPECT_TRUE(shows(easy_moving)) << page(endless);
}

// The page's own keys come through the web view: WebKitGTK and the window keep neither Ctrl+S
// nor Ctrl+Enter for themselves. The simulated machine runs the engine, so no sound server is needed.
TEST_F(WindowSmokeTest, CtrlSAndCtrlEnterReachThePage) {
  FakeWatcher watcher(true);
  Program program({}, true, {{"AURAVINDLE_PLATFORM", "sim"}});
  ASSERT_NO_FATAL_FAILURE(wait_for_page());
  ASSERT_TRUE(turn_until([&] { return window_shown(); }));
  // Start-up has run once the session is drawn.
  ASSERT_TRUE(turn_until([&] { return page("return document.querySelector('[data-gain=strip-0]') !== null") == "true"; }));
  EXPECT_EQ(page("setMode('advanced'); return document.body.dataset.mode"), "\"advanced\"");
  ASSERT_NO_FATAL_FAILURE(xdotool({"windowfocus", "--sync", std::to_string(main_window())}));
  const std::string where = "return [store.get('vw.view', ''), document.activeElement.id]";
  EXPECT_EQ(page("showView('mixer'); document.activeElement.blur(); return 'ok'"), "\"ok\"");
  ASSERT_NO_FATAL_FAILURE(xdotool({"key", "ctrl+s"}));
  EXPECT_TRUE(turn_until([&] { return page(where) == R"(["presets","save-name"])"; })) << page(where);

  // From inside the preset name field, Ctrl+Enter starts audio and stops it again.
  const std::string state = "return document.getElementById('state-text').textContent";
  ASSERT_NO_FATAL_FAILURE(xdotool({"key", "ctrl+Return"}));
  EXPECT_TRUE(turn_until([&] { return page(state).rfind("\"Running", 0) == 0; })) << page(state);
  ASSERT_NO_FATAL_FAILURE(xdotool({"key", "ctrl+Return"}));
  EXPECT_TRUE(turn_until([&] { return page(state) == "\"Stopped\""; })) << page(state);
  EXPECT_EQ(page("return [running, document.activeElement.id, __problems]"), R"([false,"save-name",[]])");
  program.terminate();
  EXPECT_EQ(program.wait_for_exit(std::chrono::seconds(10)), 0);
}

TEST_F(WindowSmokeTest, ACloseHidesItInTheTrayAndASecondLaunchBringsItBack) {
  FakeWatcher watcher(true);
  Program program({});
  ASSERT_NO_FATAL_FAILURE(wait_for_page());
  ASSERT_TRUE(turn_until([&] { return window_shown(); }));

  request_close();
  ASSERT_TRUE(turn_until([&] { return !window_shown(); }));
  turn_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(program.wait_for_exit(std::chrono::milliseconds(0)));
  EXPECT_EQ(page("window.__kept = 'yes'; return await __VINDLE__.core.invoke('app_version')"), "\"0.1.1\"");

  Program second({}, false);
  EXPECT_EQ(second.wait_for_exit(std::chrono::seconds(20)), 0);
  EXPECT_TRUE(turn_until([&] { return window_shown(); }));
  // The same page, not a new one.
  EXPECT_EQ(page("return window.__kept"), "\"yes\"");

  program.terminate();
  EXPECT_EQ(program.wait_for_exit(std::chrono::seconds(10)), 0);
}

TEST_F(WindowSmokeTest, StartedMinimizedOnlyTheTrayShowsUntilAskedTo) {
  FakeWatcher watcher(true);
  Program program({"--minimized"});
  ASSERT_NO_FATAL_FAILURE(wait_for_page());  // the page starts up all the same
  turn_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(window_shown());
  ASSERT_TRUE(bus_.click(tray_item(watcher), "Show Auravindle"));
  EXPECT_TRUE(turn_until([&] { return window_shown(); }));
  program.terminate();
  EXPECT_EQ(program.wait_for_exit(std::chrono::seconds(10)), 0);
}

// Started minimized on a desktop that never gets a tray: the window waits hidden for one, then
// comes up, so the program is never left without both; the Settings say that closing quits,
// and it does.
TEST_F(WindowSmokeTest, WithoutATrayHostTheWindowShowsAndClosingEndsTheProgram) {
  Program program({"--minimized"});
  ASSERT_NO_FATAL_FAILURE(wait_for_page());
  EXPECT_TRUE(turn_until([&] { return window_shown(); }, START_LIMIT + TRAY_WAIT));
  EXPECT_NE(program.stderr_text().find(
                "no tray icon: the desktop has no tray (no StatusNotifierWatcher on the session bus)\n"),
            std::string::npos)
      << program.stderr_text();
  EXPECT_EQ(tray_switch_once("true"),
            "[true,false,\"Your desktop has no tray to keep Auravindle in, so closing the window quits Auravindle "
            "and its audio stops. Once your desktop shows a tray (on GNOME, a tray icon extension adds one), this "
            "switch works.\"]");
  // The page's start-up asks for close-to-tray; with no tray icon to come back through, the
  // close still ends the program.
  EXPECT_EQ(page("return await __VINDLE__.core.invoke('set_close_to_tray', {on: true})"), "null");
  request_close();
  EXPECT_EQ(program.wait_for_exit(std::chrono::seconds(10)), 0);
}

// While the program holds the PC's default output, closing the window that has no tray to go to
// quits it: the window stays a moment with the notice on its page, the default goes back to the
// speakers remembered when the program took it, and the program notes to take it again.
TEST_F(WindowSmokeTest, QuittingFromTheWindowGivesThePcsSoundBackAndSaysSo) {
  TempFolder machine;
  std::ofstream(machine.path() + "/world.json") << R"json({
    "playback_devices": ["Speakers", {"id": "cab", "name": "Speakers (Auravindle Desktop)"}],
    "recording_devices": ["Mic (USB)"],
    "defaults": {"playback": {"console": "cab", "multimedia": "cab", "communications": "cab"},
                 "recording": {"console": "Mic (USB)", "multimedia": "Mic (USB)", "communications": "Mic (USB)"}},
    "settings_files": {"previous-defaults.json":
      "{\"playback\": {\"console\": \"Speakers\", \"multimedia\": \"Speakers\", \"communications\": \"Speakers\"}}"}})json";
  Program program({}, true, {{"AURAVINDLE_PLATFORM", "sim"}, {"AURAVINDLE_SIM_DIR", machine.path()}});
  ASSERT_NO_FATAL_FAILURE(wait_for_page());
  ASSERT_TRUE(turn_until([&] { return window_shown(); }, START_LIMIT + TRAY_WAIT));
  ASSERT_NO_FATAL_FAILURE(skip_setup_wizard());
  const std::string notice = "Your PC's sound is back on Speakers. Auravindle takes it over again when it starts.";
  request_close();
  EXPECT_TRUE(turn_until([&] {
    return page("return [...document.querySelectorAll('#toasts .toast')].map((t) => t.textContent).join()") ==
           "\"" + notice + "\"";
  }));
  EXPECT_TRUE(window_shown());
  EXPECT_EQ(program.wait_for_exit(std::chrono::seconds(10)), 0);
  EXPECT_NE(program.stderr_text().find(notice + "\n"), std::string::npos) << program.stderr_text();
  std::ifstream file(machine.path() + "/world.json");
  const auto world = nlohmann::json::parse(file);
  EXPECT_EQ(world["defaults"]["playback"]["console"], "Speakers");
  EXPECT_EQ(nlohmann::json::parse(world["settings_files"]["previous-defaults.json"].get<std::string>()),
            nlohmann::json::parse(R"({"handed_back": {"playback": "cab"}})"));
}

// Start at sign-in: the program comes before the panel. It stays hidden, its icon registers
// once the tray's watcher appears, and from then on the tray works as usual.
TEST_F(WindowSmokeTest, StartedMinimizedBeforeTheTrayItLandsInTheTrayWhenOneAppears) {
  Program program({"--minimized"});
  ASSERT_NO_FATAL_FAILURE(wait_for_page());
  EXPECT_FALSE(window_shown());
  FakeWatcher watcher(true);
  const std::string item = tray_item(watcher);
  ASSERT_FALSE(item.empty()) << "the icon never registered with the tray that came after the program";
  EXPECT_FALSE(window_shown());
  EXPECT_EQ(program.stderr_text().find("no tray icon"), std::string::npos) << program.stderr_text();

  ASSERT_TRUE(bus_.click(item, "Show Auravindle"));
  ASSERT_TRUE(turn_until([&] { return window_shown(); }));
  request_close();
  ASSERT_TRUE(turn_until([&] { return !window_shown(); }));
  EXPECT_FALSE(program.wait_for_exit(std::chrono::milliseconds(0)));
  ASSERT_TRUE(bus_.click(item, "Quit Auravindle"));
  EXPECT_EQ(program.wait_for_exit(std::chrono::seconds(10)), 0);
}

// Without a tray the window shows at once and the Settings say that closing quits; when a tray
// comes the switch works again and a close keeps the program in the tray.
TEST_F(WindowSmokeTest, TheTraySwitchSaysWhatClosingDoesBeforeAndAfterATrayAppears) {
  Program program({});
  ASSERT_NO_FATAL_FAILURE(wait_for_page());
  ASSERT_TRUE(turn_until([&] { return window_shown(); }));
  ASSERT_NO_FATAL_FAILURE(skip_setup_wizard());
  const std::string without_tray = tray_switch_once("true");
  EXPECT_EQ(without_tray.rfind("[true,false,\"Your desktop has no tray", 0), 0u) << without_tray;

  FakeWatcher watcher(true);
  const std::string item = tray_item(watcher);
  ASSERT_FALSE(item.empty());
  EXPECT_EQ(tray_switch_once("false"),
            "[false,true,\"Audio keeps playing. Click the Auravindle icon near the clock to open it again, or "
            "right-click it to quit.\"]");
  request_close();
  ASSERT_TRUE(turn_until([&] { return !window_shown(); }));
  EXPECT_FALSE(program.wait_for_exit(std::chrono::milliseconds(0)));
  ASSERT_TRUE(bus_.click(item, "Quit Auravindle"));
  EXPECT_EQ(program.wait_for_exit(std::chrono::seconds(10)), 0);
}

// Trays group, order and remember items by their id, and draw the theme's icon by name once the
// program is installed (the per-user install puts it under ~/.local/share/icons).
TEST_F(WindowSmokeTest, TheTrayItemNamesTheApplicationAndItsInstalledIcon) {
  FakeWatcher watcher(true);
  {
    Program uninstalled({});
    ASSERT_NO_FATAL_FAILURE(wait_for_page());
    const std::string item = tray_item(watcher);
    ASSERT_FALSE(item.empty());
    EXPECT_EQ(item_text(item, "Id"), std::string(APP_ID));
    EXPECT_EQ(item_text(item, "IconName"), "");  // no such icon yet: trays draw the pixmaps
    ASSERT_TRUE(bus_.click(item, "Quit Auravindle"));
    ASSERT_EQ(uninstalled.wait_for_exit(std::chrono::seconds(10)), 0);
  }

  const std::string icons = std::string(g_get_user_data_dir()) + "/icons/hicolor";
  std::filesystem::create_directories(icons);
  std::filesystem::copy(VINDLE_ICON_DIR, icons, std::filesystem::copy_options::recursive);
  Program installed({});
  ASSERT_NO_FATAL_FAILURE(wait_for_page());
  const std::string item = [&] {
    turn_until([&] { return watcher.registered().size() == 2; }, START_LIMIT);
    return watcher.registered().back();
  }();
  EXPECT_EQ(item_text(item, "Id"), std::string(APP_ID));
  const std::string icon_name = item_text(item, "IconName");
  EXPECT_EQ(icon_name, std::string(APP_ID));
  // A host on this desktop finds the icon by that name.
  GtkIconTheme* theme = gtk_icon_theme_new();
  EXPECT_TRUE(gtk_icon_theme_has_icon(theme, icon_name.c_str())) << icons;
  g_object_unref(theme);
  ASSERT_TRUE(bus_.click(item, "Quit Auravindle"));
  EXPECT_EQ(installed.wait_for_exit(std::chrono::seconds(10)), 0);
}

// The same with a desktop's real tray: the panel comes after the program, shows the program's
// icon (the teal tile, in the panel's band at the top of the screen) and the window stays hidden.
TEST_F(WindowSmokeTest, ARealPanelStartedAfterTheProgramShowsItsIcon) {
  gchar* panel_path = g_find_program_in_path("xfce4-panel");
  if (!panel_path) GTEST_SKIP() << "xfce4-panel is not installed (scripts/deps.sh test)";
  g_free(panel_path);
  Program program({"--minimized"}, true, {{"AURAVINDLE_PLATFORM", "sim"}});
  ASSERT_NO_FATAL_FAILURE(wait_for_page());
  GError* error = nullptr;
  GSubprocess* panel = g_subprocess_new(static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDOUT_SILENCE | G_SUBPROCESS_FLAGS_STDERR_SILENCE), &error,
                                        "xfce4-panel", "--disable-wm-check", nullptr);
  ASSERT_NE(panel, nullptr) << error->message;

  const auto registered = [&] {
    GVariant* reply = bus_.call("org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
                                "org.freedesktop.DBus.Properties", "Get",
                                g_variant_new("(ss)", "org.kde.StatusNotifierWatcher", "RegisteredStatusNotifierItems"));
    if (!reply) return std::string();
    GVariant* items = nullptr;
    g_variant_get(reply, "(v)", &items);
    std::string found;
    for (gsize i = 0; i < g_variant_n_children(items); ++i) {
      const gchar* item = nullptr;
      g_variant_get_child(items, i, "&s", &item);
      if (std::string_view(item).starts_with("org.kde.StatusNotifierItem-")) found = item;
    }
    g_variant_unref(items);
    g_variant_unref(reply);
    return found;
  };
  EXPECT_TRUE(turn_until([&] { return !registered().empty(); }, START_LIMIT)) << "the panel's tray never took the icon";
  constexpr Rgb TILE = 0x3fbfae;
  const auto near_tile = [](Rgb pixel) {
    const auto near = [](int a, int b) { return a - b <= 4 && b - a <= 4; };
    return near(pixel >> 16 & 0xff, TILE >> 16) && near(pixel >> 8 & 0xff, TILE >> 8 & 0xff) && near(pixel & 0xff, TILE & 0xff);
  };
  const auto icon_in_panel = [&] {
    GdkWindow* root = gdk_get_default_root_window();
    Picture band(gdk_pixbuf_get_from_window(root, 0, 0, gdk_window_get_width(root), 48));
    for (int y = 0; y < band.height(); ++y) {
      for (int x = 0; x < band.width(); ++x) {
        if (near_tile(band.pixel(x, y))) return true;
      }
    }
    return false;
  };
  EXPECT_TRUE(turn_until(icon_in_panel, START_LIMIT)) << "no teal tile in the panel";
  EXPECT_FALSE(window_shown());
  EXPECT_EQ(program.stderr_text().find("no tray icon"), std::string::npos) << program.stderr_text();
  // Ended as a session ends it. Its tray may run in a process of its own that leaves a moment
  // later: the next test's watcher needs the name.
  g_subprocess_send_signal(panel, SIGTERM);
  g_subprocess_wait(panel, nullptr, nullptr);
  g_object_unref(panel);
  EXPECT_TRUE(turn_until([&] { return !bus_.has_owner("org.kde.StatusNotifierWatcher"); }, START_LIMIT))
      << "the panel's tray stayed on the bus after the panel ended";
}

// The page's own loop drains the queue: a combination recorded in the Shortcuts pane with real
// key presses, once switched on, mutes In 1 from anywhere, and the tray's toggle turns audio on.
TEST_F(WindowSmokeTest, AShortcutRecordedInThePageMutesIn1AndTheTrayTogglesAudio) {
  FakeWatcher watcher(true);
  Program program({});
  ASSERT_NO_FATAL_FAILURE(wait_for_page());
  ASSERT_TRUE(turn_until([&] { return window_shown(); }));
  // The session is restored before the settings side starts its loop.
  ASSERT_TRUE(turn_until([&] { return page("return typeof preset === 'object' && preset !== null") == "true"; }));
  ASSERT_NO_FATAL_FAILURE(skip_setup_wizard());
  EXPECT_EQ(page("document.querySelector('header [data-open=hotkeys]').click(); goSetTab('shortcuts');"
                 "document.getElementById('hk-add').click(); return document.activeElement.id"),
            "\"hk-k0\"");
  ASSERT_NO_FATAL_FAILURE(xdotool({"windowfocus", "--sync", std::to_string(main_window())}));
  ASSERT_NO_FATAL_FAILURE(xdotool({"key", "ctrl+alt+m"}));
  ASSERT_TRUE(turn_until([&] { return page("return hk.binds[0].accel") == "\"Ctrl+Alt+KeyM\""; }))
      << page("return [hk.binds, document.getElementById('hk-k0').textContent]");
  // Switched on in the pane; a command sent after it is answered once the grab is in place.
  EXPECT_EQ(page("document.getElementById('hk-on').click(); await __VINDLE__.core.invoke('app_version');"
                 "document.getElementById('hotkeys').close();"
                 "return [JSON.parse(localStorage.getItem('vw.hotkeys')), [...hkFailed]]"),
            R"([{"enabled":true,"volKeys":false,"volTarget":"bus-0","binds":[{"target":"strip-0","action":"mute","accel":"Ctrl+Alt+KeyM"}]},[]])");
  const char* in1_muted = "return [...document.querySelectorAll('[data-mute=\"strip-0\"]')]"
                          ".every((b) => b.getAttribute('aria-pressed') === 'true') && preset.graph.strips[0].mute";
  EXPECT_EQ(page(in1_muted), "false");

  const auto pressed = std::chrono::steady_clock::now();
  ASSERT_NO_FATAL_FAILURE(xdotool({"key", "ctrl+alt+m"}));
  ASSERT_TRUE(turn_until([&] { return page(in1_muted) == "true"; }));
  const auto shown_after = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - pressed);
  RecordProperty("shortcut_to_mute_ms", static_cast<int>(shown_after.count()));
  std::printf("shortcut to In 1 shown muted: %lld ms\n", static_cast<long long>(shown_after.count()));

  ASSERT_TRUE(bus_.click(tray_item(watcher), "Turn audio on / off"));
  EXPECT_TRUE(turn_until([&] { return page("return document.getElementById('state').dataset.state") != "\"stopped\""; }));
  // Nothing is left waiting: the page took both events.
  EXPECT_EQ(page("return await __VINDLE__.core.invoke('poll_events')"), "[]");
  program.terminate();
  EXPECT_EQ(program.wait_for_exit(std::chrono::seconds(10)), 0);
}

}  // namespace
}  // namespace vindle::desktop
