// The real program as a native Wayland client, in a session with a headless weston and no X
// server at all (scripts/desktop-session.sh --wayland): its window opens on weston, the page
// paints (seen on weston's own screenshot), keys typed and clicks made on weston's seat reach the
// page, the commands answer, the title bar's close button follows the tray rules, and global
// shortcuts go through the desktop's GlobalShortcuts portal, or are listed as failed with the
// reason where the desktop has none. The program runs on the simulated machine where it can; the
// shortcut tests run it on the real one, with the test command's sound server.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "fake_portal.hpp"
#include "fake_watcher.hpp"
#include "portal_global_shortcuts.hpp"
#include "real_window.hpp"
#include "weston_session.hpp"

namespace vindle::desktop {
namespace {

using testing::DesktopWindow;
using testing::FakePortal;
using testing::FakeWatcher;
using testing::PageHook;
using testing::Picture;
using testing::Program;
using testing::START_LIMIT;
using testing::turn_for;
using testing::turn_until;
using testing::WestonSeat;

constexpr std::uint32_t THEME_BACKGROUND = 0x0e1013;

class WaylandWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(std::getenv("DISPLAY"), nullptr) << "run under scripts/desktop-session.sh --wayland";
    ASSERT_NE(std::getenv("WAYLAND_DISPLAY"), nullptr) << "run under scripts/desktop-session.sh --wayland";
  }

  // On the simulated machine, unless the test needs the desktop's own shortcuts (the simulation
  // keeps shortcuts of its own).
  enum class Machine { simulated, real };
  void start(std::vector<std::string> args = {}, Machine machine = Machine::simulated) {
    std::vector<std::pair<std::string, std::string>> env;
    if (machine == Machine::simulated) env.emplace_back("AURAVINDLE_PLATFORM", "sim");
    program_ = std::make_unique<Program>(std::move(args), true, env);
    ASSERT_NO_FATAL_FAILURE(page_.wait_for_start());
  }

  void TearDown() override {
    if (!program_ || program_->wait_for_exit(std::chrono::milliseconds(0))) return;
    program_->terminate();
    EXPECT_EQ(program_->wait_for_exit(std::chrono::seconds(10)), 0) << program_->stderr_text();
  }

  std::string page(const std::string& body) { return page_(body); }

  // The main window once weston shows it.
  DesktopWindow shown_window() {
    std::optional<DesktopWindow> window;
    EXPECT_TRUE(turn_until([&] { return (window = seat_.main_window()).has_value(); }, START_LIMIT))
        << "weston never showed the window";
    return window.value_or(DesktopWindow{});
  }

  bool window_shown() { return seat_.main_window().has_value(); }

  // Where a point of the page is on the desktop: the page fills the window below its title bar.
  std::pair<int, int> on_desktop(const DesktopWindow& window, int page_x, int page_y) {
    const int page_height = std::stoi(page("return innerHeight"));
    return {window.x + page_x, window.y + (window.height - page_height) + page_y};
  }

  // Clicks the middle of the element (a script expression) on weston's seat, once every
  // transition and dialog fade has ended (endless animations, a pulsing dot, run on).
  void click(const DesktopWindow& window, const std::string& element) {
    ASSERT_TRUE(turn_until([&] {
      return page("return document.getAnimations().every((a) => a.playState !== 'running'"
                  " || a.effect?.getComputedTiming().endTime === Infinity)") == "true";
    }));
    const std::string at = page("const r = (" + element + ").getBoundingClientRect();"
                                "return [Math.round(r.x + r.width / 2), Math.round(r.y + r.height / 2)]");
    int x = 0, y = 0;
    ASSERT_EQ(std::sscanf(at.c_str(), "[%d,%d]", &x, &y), 2) << at;
    const auto [desktop_x, desktop_y] = on_desktop(window, x, y);
    seat_.click(desktop_x, desktop_y);
  }

  // The title bar's close button, the rightmost of its buttons.
  void click_close_button(const DesktopWindow& window) {
    const int bar = window.height - std::stoi(page("return innerHeight"));
    seat_.click(window.x + window.width - bar / 2, window.y + bar / 2);
  }

  PageHook page_;
  testing::BusClient& bus_ = page_.bus();
  WestonSeat seat_;
  std::unique_ptr<Program> program_;
};

TEST_F(WaylandWindowTest, TheWindowOpensOnWestonPaintsAndTakesKeysAndClicks) {
  FakeWatcher watcher(true);
  ASSERT_NO_FATAL_FAILURE(start());
  const DesktopWindow window = shown_window();
  EXPECT_EQ(page("return location.href"), "\"vindle://app/index.html\"");
  EXPECT_EQ(page("return await __VINDLE__.core.invoke('app_version')"), "\"0.1.1\"");

  // A fresh profile opens the setup wizard over the page once it has the session; a click on its
  // Skip button closes it.
  ASSERT_TRUE(turn_until([&] { return page("return document.getElementById('setup').open") == "true"; }));
  ASSERT_NO_FATAL_FAILURE(click(window, "document.querySelector('#setup button[value=skip]')"));
  EXPECT_TRUE(turn_until([&] { return page("return document.getElementById('setup').open") == "false"; }))
      << page("return document.getElementById('setup').innerHTML.slice(0, 400)");

  // Weston's picture of the desktop shows the page: its dark background below, and the theme
  // button in its own colour with its icon drawn on it, in its place.
  const std::string theme_button =
      page("const b = document.getElementById('theme'); const r = b.getBoundingClientRect();"
           "const [red, green, blue] = getComputedStyle(b).backgroundColor.match(/\\d+/g).map(Number);"
           "return [Math.round(r.x), Math.round(r.y), Math.round(r.width), Math.round(r.height),"
           "        (red << 16) | (green << 8) | blue]");
  int bx = 0, by = 0, bw = 0, bh = 0;
  unsigned button_colour = 0;
  ASSERT_EQ(std::sscanf(theme_button.c_str(), "[%d,%d,%d,%d,%u]", &bx, &by, &bw, &bh, &button_colour), 5)
      << theme_button;
  std::unique_ptr<Picture> shot;
  int icon_pixels = 0;
  const auto [left, top] = on_desktop(window, bx, by);
  const bool painted = turn_until([&] {
    shot = testing::desktop_picture();
    if (!shot || shot->pixel(window.x + 20, window.y + window.height - 20) != THEME_BACKGROUND ||
        shot->pixel(left + 3, top + bh / 2) != button_colour) {
      return false;
    }
    icon_pixels = 0;
    for (int y = top + 4; y < top + bh - 4; ++y) {
      for (int x = left + 4; x < left + bw - 4; ++x) icon_pixels += shot->pixel(x, y) != button_colour;
    }
    return icon_pixels > 20;
  });
  ASSERT_NE(shot, nullptr);
  shot->save("wayland-window.png");
  EXPECT_TRUE(painted) << std::hex << "background " << shot->pixel(window.x + 20, window.y + window.height - 20)
                       << ", button " << shot->pixel(left + 3, top + bh / 2) << " (wanted " << button_colour << ")"
                       << std::dec << ", icon pixels " << icon_pixels;

  // A click on the theme button switches the theme; the T key switches it back.
  ASSERT_NO_FATAL_FAILURE(click(window, "document.getElementById('theme')"));
  EXPECT_TRUE(turn_until([&] { return page("return document.documentElement.dataset.theme") == "\"light\""; }));
  EXPECT_EQ(page("document.activeElement.blur(); return true"), "true");
  seat_.chord({KEY_T});
  EXPECT_TRUE(turn_until([&] { return page("return document.documentElement.dataset.theme") == "\"dark\""; }));

  // The console's first fader, focused, is raised by the Up arrow; Ctrl+Enter starts audio.
  EXPECT_EQ(page("setMode('advanced'); const f = document.querySelector('#view-mixer [data-gain=strip-0]'); f.focus();"
                 "return document.activeElement === f"),
            "true");
  seat_.chord({KEY_UP});
  EXPECT_TRUE(turn_until([&] { return page("return document.getElementById('gs0').textContent") == "\"+0.5 dB\""; }));
  seat_.chord({KEY_LEFTCTRL, KEY_ENTER});
  const std::string state = "return document.getElementById('state-text').textContent";
  EXPECT_TRUE(turn_until([&] { return page(state).rfind("\"Running", 0) == 0; })) << page(state);
  EXPECT_EQ(page("return __problems"), "[]");
}

TEST_F(WaylandWindowTest, TheCloseButtonHidesItInTheTrayWhichBringsItBack) {
  FakeWatcher watcher(true);
  ASSERT_NO_FATAL_FAILURE(start());
  const DesktopWindow window = shown_window();
  ASSERT_NO_FATAL_FAILURE(click_close_button(window));
  ASSERT_TRUE(turn_until([&] { return !window_shown(); })) << "the close button did not hide the window";
  EXPECT_FALSE(program_->wait_for_exit(std::chrono::milliseconds(0)));
  EXPECT_EQ(page("window.__kept = 'yes'; return await __VINDLE__.core.invoke('app_version')"), "\"0.1.1\"");

  turn_until([&] { return !watcher.registered().empty(); }, START_LIMIT);
  ASSERT_FALSE(watcher.registered().empty());
  const std::string item = watcher.registered().back();
  ASSERT_TRUE(bus_.click(item, "Show Auravindle"));
  EXPECT_TRUE(turn_until([&] { return window_shown(); }));
  EXPECT_EQ(page("return window.__kept"), "\"yes\"");
  ASSERT_TRUE(bus_.click(item, "Quit Auravindle"));
  EXPECT_EQ(program_->wait_for_exit(std::chrono::seconds(10)), 0);
}

TEST_F(WaylandWindowTest, WithoutATrayTheCloseButtonEndsTheProgram) {
  ASSERT_NO_FATAL_FAILURE(start({"--minimized"}));
  const DesktopWindow window = shown_window();
  EXPECT_NE(program_->stderr_text().find("no tray icon: "), std::string::npos) << program_->stderr_text();
  ASSERT_NO_FATAL_FAILURE(click_close_button(window));
  EXPECT_EQ(program_->wait_for_exit(std::chrono::seconds(10)), 0);
}

// A Wayland session whose display cannot be reached: the program says which display it tried.
TEST_F(WaylandWindowTest, AWaylandDisplayThatIsNotThereIsNamed) {
  Program program({}, false, {{"WAYLAND_DISPLAY", "wayland-nowhere"}});
  EXPECT_EQ(program.wait_for_exit(std::chrono::seconds(20)), 101);
  EXPECT_NE(program.stderr_text().find("cannot open the Wayland display wayland-nowhere"), std::string::npos)
      << program.stderr_text();
}

// A combination recorded in the Shortcuts pane with keys typed on weston's seat is bound at the
// desktop's portal; the desktop's press of it mutes In 1.
TEST_F(WaylandWindowTest, AShortcutBoundAtThePortalMutesIn1) {
  FakeWatcher watcher(true);
  FakePortal portal;
  ASSERT_NO_FATAL_FAILURE(start({}, Machine::real));
  const DesktopWindow window = shown_window();
  ASSERT_TRUE(turn_until([&] { return page("return typeof preset === 'object' && preset !== null") == "true"; }));
  EXPECT_EQ(page("document.getElementById('setup').close('skip');"
                 "document.querySelector('header [data-open=hotkeys]').click(); goSetTab('shortcuts'); return true"),
            "true");
  // A click on "Add shortcut" starts recording on the new row, whose button has the focus.
  ASSERT_NO_FATAL_FAILURE(click(window, "document.getElementById('hk-add')"));
  ASSERT_TRUE(turn_until([&] { return page("return document.activeElement.id") == "\"hk-k0\""; }));
  seat_.chord({KEY_LEFTCTRL, KEY_LEFTALT, KEY_M});
  ASSERT_TRUE(turn_until([&] { return page("return hk.binds[0].accel") == "\"Ctrl+Alt+KeyM\""; }))
      << page("return [hk.binds, document.getElementById('hk-k0').textContent]");
  // Switched on in the pane; a command sent after it is answered once the portal has answered.
  EXPECT_EQ(page("document.getElementById('hk-on').click(); await __VINDLE__.core.invoke('app_version');"
                 "document.getElementById('hotkeys').close(); return [...hkFailed]"),
            "[]");
  EXPECT_EQ(portal.last_bind(), (std::vector<FakePortal::Shortcut>{
                                    {"Ctrl+Alt+KeyM", "Auravindle shortcut Ctrl + Alt + M", "CTRL+ALT+m"}}));
  const char* in1_muted = "return [...document.querySelectorAll('[data-mute=\"strip-0\"]')]"
                          ".every((b) => b.getAttribute('aria-pressed') === 'true') && preset.graph.strips[0].mute";
  EXPECT_EQ(page(in1_muted), "false");
  ASSERT_TRUE(portal.press("Ctrl+Alt+KeyM"));
  EXPECT_TRUE(turn_until([&] { return page(in1_muted) == "true"; }));
  EXPECT_EQ(page("return await __VINDLE__.core.invoke('poll_events')"), "[]");
}

TEST_F(WaylandWindowTest, WithoutAPortalEachShortcutIsListedAsFailedWithTheReason) {
  FakeWatcher watcher(true);
  ASSERT_NO_FATAL_FAILURE(start({}, Machine::real));
  shown_window();
  const std::string reason = NO_SHORTCUT_SERVICE;
  EXPECT_EQ(page("return await __VINDLE__.core.invoke('set_hotkeys', {accels: ['Ctrl+Alt+KeyM', 'AudioVolumeMute']})"),
            R"({"failed":[{"accel":"Ctrl+Alt+KeyM","error":")" + reason + R"("},{"accel":"AudioVolumeMute","error":")" +
                reason + R"("}]})");
  // The Shortcuts pane says it under the row.
  EXPECT_EQ(page("document.getElementById('setup').close('skip');"
                 "hk.enabled = true; hk.binds = [{target: 'strip-0', action: 'mute', accel: 'Ctrl+Alt+KeyM'}];"
                 "await applyHotkeys(); document.querySelector('header [data-open=hotkeys]').click();"
                 "goSetTab('shortcuts'); return true"),
            "true");
  const std::string line = "return document.querySelector('#hotkeys .err')?.textContent ?? null";
  const std::string shown = "\"Couldn't use Ctrl + Alt + M: " + reason + "\"";
  EXPECT_TRUE(turn_until([&] { return page(line) == shown; })) << page(line);
}

}  // namespace
}  // namespace vindle::desktop
