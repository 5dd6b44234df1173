// The page's main paths in the real window, as a new user clicks them: the setup wizard to the
// end, the theme both ways, an app card added and removed, desktop audio, every dialog, the card
// menu, the effects drawer, the console's eight cards, a preset saved and loaded. Each step is
// checked on the page's state and on a picture of the window taken from the display server:
// the page's own background and a known element in its colour at its place, never the empty
// window. One walk per way the window can draw: compositing off, compositing on (software GL
// here), and under the desktop's reduced motion. The program runs on the simulated machine, so
// no sound server is needed.

// gtest goes before Xlib, whose macros (None, Bool) would break it.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "real_window.hpp"
#include "vindle_testing/temp_folder.hpp"

namespace vindle::desktop {
namespace {

using testing::PageHook;
using testing::Picture;
using testing::Program;
using testing::Rgb;
using testing::turn_for;
using testing::turn_until;
using testing::X11WindowCapture;
using testing::xdotool;
using vindle_test::TempFolder;

enum class Drawing { compositing_off, compositing_on, reduced_motion };

std::string drawing_name(Drawing drawing) {
  switch (drawing) {
    case Drawing::compositing_off: return "compositing_off";
    case Drawing::compositing_on: return "compositing_on";
    case Drawing::reduced_motion: return "reduced_motion";
  }
  return "";
}

// A new user's machine: a microphone, two outputs, an app playing, the defaults on the first devices.
constexpr const char* WORLD = R"JSON({
  "recording_devices": ["Mic (USB)"],
  "playback_devices": ["Speakers", "Headset"],
  "tones": {},
  "defaults": {"playback": {"console": "Speakers", "multimedia": "Speakers", "communications": "Speakers"},
               "recording": {"console": "Mic (USB)", "multimedia": "Mic (USB)", "communications": "Mic (USB)"}},
  "sessions": [{"endpoint": "Speakers", "pid": 4242, "image": "/usr/bin/Spotify", "volume": 1, "muted": false, "peak": 0}],
  "process_devices": {},
  "cable_devices": [],
  "driver": {"installed": true, "test_mode": true, "secure_boot": null},
  "settings_files": {}
})JSON";

// Put into the page once: where an element shows its own colour (a point of its left padding,
// half-way down) and which colour that is (its background, or the first opaque one behind it);
// and a point where nothing but the page's background shows, when there is one.
constexpr const char* PROBE_SCRIPT = R"JS(
  // "rgb(r, g, b)", or "color(srgb r g b)" as WebKit writes a mixed colour; null unless opaque.
  const rgb = (text) => {
    const bytes = /rgba?\(([\d.]+), ([\d.]+), ([\d.]+)(?:, ([\d.]+))?\)/.exec(text);
    const floats = /color\(srgb ([\d.]+) ([\d.]+) ([\d.]+)(?: \/ ([\d.]+))?\)/.exec(text);
    const m = bytes ?? floats;
    if (!m || (m[4] !== undefined && Number(m[4]) !== 1)) return null;
    const [r, g, b] = [m[1], m[2], m[3]].map((v) => Math.round(bytes ? Number(v) : Number(v) * 255));
    return (r << 16) | (g << 8) | b;
  };
  window.__spot = (el) => {
    const r = el.getBoundingClientRect();
    const style = getComputedStyle(el);
    let colour = null;
    for (let e = el; e && colour === null; e = e.parentElement) colour = rgb(getComputedStyle(e).backgroundColor);
    return {
      x: Math.round(r.left + parseFloat(style.borderLeftWidth) + Math.max(2, parseFloat(style.paddingLeft) / 2)),
      y: Math.round(r.top + r.height / 2), colour,
    };
  };
  window.__backdrop = () => {
    const plain = (e) => e === document.body || e === document.documentElement || e?.id === 'main' || e?.matches('section.view');
    for (let y = innerHeight - 8; y > 60; y -= 24) {
      for (let x = 8; x < innerWidth; x += 48) {
        if (plain(document.elementFromPoint(x, y))) return { x, y, colour: rgb(getComputedStyle(document.body).backgroundColor) };
      }
    }
    return null;
  };
  // Every transition, dialog fade and card movement has ended; endless ones (a pulsing dot) run on.
  window.__settled = () => !transitioning && document.getAnimations().every(
    (a) => a.playState !== 'running' || a.effect?.getComputedTiming().endTime === Infinity);
  return true;
)JS";

constexpr auto STEP_LIMIT = std::chrono::seconds(20);

class WindowPathsTest : public ::testing::TestWithParam<Drawing> {
 protected:
  void SetUp() override {
    std::ofstream(sim_.path() + "/world.json") << WORLD;
    std::vector<std::pair<std::string, std::string>> env{{"AURAVINDLE_PLATFORM", "sim"},
                                                         {"AURAVINDLE_SIM_DIR", sim_.path()},
                                                         // Software GL on one thread: the suite shares the cores.
                                                         {"LP_NUM_THREADS", "1"}};
    switch (GetParam()) {
      case Drawing::compositing_off: env.emplace_back("AURAVINDLE_TEST_COMPOSITING", "off"); break;
      case Drawing::compositing_on:
        env.emplace_back("AURAVINDLE_TEST_COMPOSITING", "on");
        // The page is painted on the CPU and composited on software GL, as there is no GPU here.
        // WebKit's GPU painting threads on Mesa's software rasteriser crashed the page's process
        // now and then under load (a segfault in swrast_dri.so), leaving the window blank.
        env.emplace_back("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1");
        env.emplace_back("WEBKIT_SKIA_CPU_PAINTING_THREADS", "1");
        break;
      case Drawing::reduced_motion: {
        // The desktop's setting that WebKitGTK reads as the wish for reduced motion.
        g_mkdir_with_parents((config_.path() + "/gtk-3.0").c_str(), 0700);
        std::ofstream(config_.path() + "/gtk-3.0/settings.ini") << "[Settings]\ngtk-enable-animations=false\n";
        env.emplace_back("XDG_CONFIG_HOME", config_.path());
        break;
      }
    }
    program_ = std::make_unique<Program>(std::vector<std::string>{}, true, env);
    ASSERT_NO_FATAL_FAILURE(page_.wait_for_start());
    ASSERT_TRUE(turn_until([] { return testing::x11_window_shown(); }));
    ASSERT_EQ(page_(PROBE_SCRIPT), "true");
    ASSERT_NO_FATAL_FAILURE(xdotool({"windowfocus", "--sync", std::to_string(testing::x11_main_window())}));
  }

  void TearDown() override {
    if (!program_) return;
    program_->terminate();
    EXPECT_EQ(program_->wait_for_exit(std::chrono::seconds(10)), 0) << program_->stderr_text();
  }

  std::string page(const std::string& body) { return page_(body); }

  // Waits until the page answers true. A failure says where the keyboard was, and what keys that
  // reached the page instead of a field would have changed (the theme, an open dialog, a solo).
  void wait_for(const std::string& condition) {
    ASSERT_TRUE(turn_until([&] { return page("return Boolean(" + condition + ")") == "true"; }, STEP_LIMIT))
        << "the page never reached: " << condition << "; focus on, window focused, open dialogs, theme, solo: "
        << page("const el = document.activeElement; return [el?.id || el?.tagName, document.hasFocus(),"
                "[...document.querySelectorAll('dialog[open]')].map((d) => d.id), document.documentElement.dataset.theme,"
                "preset?.graph?.strips?.some((s) => s.solo)]");
  }

  void settle() { wait_for("__settled()"); }

  // Clicks the element (a script expression) as a person would: the pointer goes to its middle
  // once it is on screen and nothing covers it.
  void click(const std::string& element) {
    std::string at;
    const bool ready = turn_until([&] {
      at = page("const el = " + element + "; if (!el) return null;"
                "el.scrollIntoView({ block: 'nearest', inline: 'nearest' });"
                "const r = el.getBoundingClientRect(); const x = Math.round(r.left + r.width / 2);"
                "const y = Math.round(r.top + r.height / 2); const hit = document.elementFromPoint(x, y);"
                "return r.width > 0 && __settled() && (hit === el || el.contains(hit)) ? [x, y] : null");
      return at != "null" && at.rfind("exception", 0) != 0;
    }, STEP_LIMIT);
    ASSERT_TRUE(ready) << "nothing to click at " << element << ": " << at;
    int x = 0, y = 0;
    ASSERT_EQ(std::sscanf(at.c_str(), "[%d,%d]", &x, &y), 2) << at;
    // The pointer then rests in a corner, as a hovered control would not show its own colour.
    const std::string window = std::to_string(testing::x11_main_window());
    ASSERT_NO_FATAL_FAILURE(xdotool({"mousemove", "--window", window, "--sync", std::to_string(x), std::to_string(y),
                                     "click", "1", "mousemove", "--window", window, "--sync", "1", "1"}));
  }

  static std::string by_text(const std::string& selector, const std::string& text) {
    return "[...document.querySelectorAll('" + selector + "')].find((e) => e.textContent.includes('" + text + "'))";
  }

  // Waits until the window, as the display server shows it, has each element (a script
  // expression for a list of them) in its colour at its place, and the page's background
  // where nothing else is (when anything of it shows). Saves the picture of a failure.
  void expect_drawn(const std::string& step, const std::string& elements) {
    SCOPED_TRACE(step);
    ASSERT_NO_FATAL_FAILURE(settle());
    std::string wanted, seen;
    std::unique_ptr<Picture> picture;
    const bool drawn = turn_until([&] {
      wanted = page("return [...(" + elements + ")].map(__spot).concat([__backdrop()].filter(Boolean))"
                    ".map(({ x, y, colour }) => [x, y, colour])");
      picture = capture_->picture();
      if (!picture) return false;
      seen.clear();
      bool all = wanted.size() > 2;
      for (const char* at = wanted.c_str(); (at = std::strchr(at, '[')) != nullptr;) {
        int x = 0, y = 0;
        long colour = -1;
        if (std::sscanf(at, "[%d,%d,%ld]", &x, &y, &colour) != 3) {
          ++at;
          continue;
        }
        ++at;
        const bool inside = x >= 0 && y >= 0 && x < picture->width() && y < picture->height();
        const Rgb shown = inside ? picture->pixel(x, y) : 0;
        char line[64];
        std::snprintf(line, sizeof line, " (%d,%d) %06lx shows %06x;", x, y, colour, shown);
        seen += line;
        all = all && inside && close_to(shown, static_cast<Rgb>(colour));
      }
      if (!all) turn_for(std::chrono::milliseconds(30));
      return all;
    }, STEP_LIMIT);
    if (!drawn && picture) picture->save("window-paths-" + drawing_name(GetParam()) + ".png");
    ASSERT_TRUE(drawn) << "wanted [x, y, colour]: " << wanted << "; the window shows" << seen;
  }

  static bool close_to(Rgb a, Rgb b) {
    for (int shift = 0; shift <= 16; shift += 8) {
      if (std::abs(static_cast<int>((a >> shift) & 0xff) - static_cast<int>((b >> shift) & 0xff)) > 3) return false;
    }
    return true;
  }

  void open_and_close(const std::string& step, const std::string& opener, const std::string& dialog) {
    SCOPED_TRACE(step);
    ASSERT_NO_FATAL_FAILURE(click(opener));
    ASSERT_NO_FATAL_FAILURE(wait_for("document.querySelector('" + dialog + "').open"));
    ASSERT_NO_FATAL_FAILURE(expect_drawn(step + " open", "[document.querySelector('" + dialog + " .dlg-head')]"));
    ASSERT_NO_FATAL_FAILURE(xdotool({"key", "Escape"}));
    ASSERT_NO_FATAL_FAILURE(wait_for("!document.querySelector('" + dialog + "').open"));
    ASSERT_NO_FATAL_FAILURE(expect_drawn(step + " closed", "[" + opener + "]"));
  }

  TempFolder sim_;
  TempFolder config_;
  std::unique_ptr<Program> program_;
  PageHook page_;
  std::unique_ptr<testing::WindowCapture> capture_ = std::make_unique<X11WindowCapture>();
};

TEST_P(WindowPathsTest, ANewUserWalksThroughTheMainPaths) {
  const std::string next = "document.getElementById('su-next')";
  const std::string easy_add = "[document.getElementById('e-add-in')]";

  // The wizard greets a new user over the whole window, and goes to its end.
  ASSERT_NO_FATAL_FAILURE(wait_for("document.getElementById('setup').open"));
  ASSERT_NO_FATAL_FAILURE(expect_drawn("first paint: the wizard", "[document.getElementById('setup'), " + next + "]"));
  // The step's heading takes the focus to name it, without a ring: it is no control.
  EXPECT_EQ(page("return [document.activeElement.id, getComputedStyle(document.activeElement).outlineStyle]"),
            "[\"su-h\",\"none\"]");
  for (int step = 2; step <= 8; ++step) {
    ASSERT_NO_FATAL_FAILURE(click(next));
    ASSERT_NO_FATAL_FAILURE(
        wait_for("document.getElementById('su-count').textContent === 'Step " + std::to_string(step) + " of 8'"));
    ASSERT_NO_FATAL_FAILURE(expect_drawn("wizard step " + std::to_string(step), "[" + next + "]"));
  }
  ASSERT_NO_FATAL_FAILURE(click(next));
  ASSERT_NO_FATAL_FAILURE(wait_for("!document.getElementById('setup').open && document.body.dataset.mode === 'easy'"));
  ASSERT_NO_FATAL_FAILURE(expect_drawn("the easy view after the wizard", easy_add));

  // The theme: the header's button one way, the T key the other.
  ASSERT_NO_FATAL_FAILURE(click("document.getElementById('theme')"));
  ASSERT_NO_FATAL_FAILURE(wait_for("document.documentElement.dataset.theme === 'light'"));
  ASSERT_NO_FATAL_FAILURE(expect_drawn("the light theme", easy_add));
  ASSERT_NO_FATAL_FAILURE(xdotool({"key", "t"}));
  ASSERT_NO_FATAL_FAILURE(wait_for("document.documentElement.dataset.theme === 'dark'"));
  ASSERT_NO_FATAL_FAILURE(expect_drawn("the dark theme again", easy_add));

  // An app gets a card of its own, and loses it again through the card's menu.
  const std::string spotify = by_text("#view-easy .ec", "Spotify");
  ASSERT_NO_FATAL_FAILURE(click("document.getElementById('e-add-in')"));
  ASSERT_NO_FATAL_FAILURE(wait_for("document.getElementById('e-dlg').open"));
  ASSERT_NO_FATAL_FAILURE(expect_drawn("the add dialog", "[document.querySelector('#e-dlg .dlg-head')]"));
  ASSERT_NO_FATAL_FAILURE(click("document.querySelector('#e-dlg-body [data-act=\"in-app\"]')"));
  ASSERT_NO_FATAL_FAILURE(click(by_text("#e-dlg-body [data-act=\"pick-app\"]", "Spotify")));
  ASSERT_NO_FATAL_FAILURE(wait_for(spotify + " && !document.getElementById('e-dlg').open"));
  ASSERT_NO_FATAL_FAILURE(expect_drawn("the app's card", "[" + spotify + "]"));
  ASSERT_NO_FATAL_FAILURE(click(spotify + ".querySelector('[data-menu]')"));
  ASSERT_NO_FATAL_FAILURE(wait_for("document.getElementById('e-menu').matches(':popover-open')"));
  ASSERT_NO_FATAL_FAILURE(expect_drawn("the card menu", "[document.getElementById('e-menu')]"));
  ASSERT_NO_FATAL_FAILURE(click("document.querySelector('#e-menu [data-act=\"remove\"]')"));
  ASSERT_NO_FATAL_FAILURE(wait_for("document.getElementById('confirm').open"));
  ASSERT_NO_FATAL_FAILURE(expect_drawn("the confirmation", "[document.querySelector('#confirm .dlg-head')]"));
  ASSERT_NO_FATAL_FAILURE(click("document.getElementById('confirm-yes')"));
  ASSERT_NO_FATAL_FAILURE(wait_for("!" + spotify));
  ASSERT_NO_FATAL_FAILURE(expect_drawn("the app's card gone", easy_add));

  // Desktop audio.
  const std::string desktop = by_text("#view-easy .ec", "Desktop audio");
  ASSERT_NO_FATAL_FAILURE(click("document.getElementById('e-add-in')"));
  ASSERT_NO_FATAL_FAILURE(click("document.querySelector('#e-dlg-body [data-act=\"in-desktop\"]')"));
  ASSERT_NO_FATAL_FAILURE(click("document.querySelector('#e-dlg-body [data-act=\"pick-desktop\"]')"));
  ASSERT_NO_FATAL_FAILURE(wait_for(desktop + " && !document.getElementById('e-dlg').open"));
  ASSERT_NO_FATAL_FAILURE(expect_drawn("the desktop audio card", "[" + desktop + "]"));

  // Every other dialog, opened as the user opens it and closed with Escape.
  ASSERT_NO_FATAL_FAILURE(open_and_close("settings", "document.querySelector('header [data-open=\"hotkeys\"]')", "#hotkeys"));
  ASSERT_NO_FATAL_FAILURE(open_and_close("phone remote", "document.querySelector('header [data-open=\"remote\"]')", "#remote"));
  ASSERT_NO_FATAL_FAILURE(open_and_close("keyboard shortcuts", "document.getElementById('help')", "#keys"));
  // The cable driver guide opens on a driver failure only, which this machine has none of.
  page("driverGuide(); return true");
  ASSERT_NO_FATAL_FAILURE(wait_for("document.getElementById('drv').open"));
  ASSERT_NO_FATAL_FAILURE(expect_drawn("the cable driver guide", "[document.querySelector('#drv .dlg-head')]"));
  ASSERT_NO_FATAL_FAILURE(xdotool({"key", "Escape"}));
  ASSERT_NO_FATAL_FAILURE(wait_for("!document.getElementById('drv').open"));

  // The console: eight strip cards and eight bus cards, and the effects drawer of In 1.
  ASSERT_NO_FATAL_FAILURE(click("document.getElementById('mode')"));
  ASSERT_NO_FATAL_FAILURE(wait_for("document.body.dataset.mode === 'advanced'"));
  ASSERT_EQ(page("return [document.querySelectorAll('#strips .ch').length, document.querySelectorAll('#buses .ch').length]"),
            "[8,8]");
  ASSERT_NO_FATAL_FAILURE(expect_drawn("the console's strips", "document.querySelectorAll('#strips .ch')"));
  // Drawn on the CPU, the window's scrollbars are classic ones that take room beside the page: an
  // overlay scrollbar's fade redraws the whole window after every scroll.
  ASSERT_EQ(page("const root = document.documentElement; return root.scrollHeight > root.clientHeight"), "true");
  EXPECT_EQ(page("return innerWidth - document.documentElement.clientWidth > 0"),
            GetParam() == Drawing::compositing_on ? "false" : "true");
  // Device names under the pickers wrap between words, never inside one (In 6 holds the Desktop
  // cable's "Microphone (Auravindle Desktop)").
  ASSERT_EQ(page("return [...document.querySelectorAll('.console .dev-full')].some("
                 "(el) => el.textContent.includes('Auravindle Desktop'))"),
            "true");
  EXPECT_EQ(page("return [...document.querySelectorAll('.console .dev-full')].flatMap((el) => {"
                 "  const text = el.firstChild; const broken = [];"
                 "  for (const m of text.textContent.matchAll(/\\S+/g)) {"
                 "    const r = document.createRange(); r.setStart(text, m.index); r.setEnd(text, m.index + m[0].length);"
                 "    if (new Set([...r.getClientRects()].map((b) => Math.round(b.top))).size > 1) broken.push(m[0]);"
                 "  }"
                 "  return broken; })"),
            "[]");
  ASSERT_NO_FATAL_FAILURE(open_and_close("the effects drawer", "document.querySelector('#strips [data-fx=\"strip-0\"]')", "#fx"));

  // A preset saved, the setup changed, the preset loaded back.
  ASSERT_NO_FATAL_FAILURE(click("document.getElementById('tab-presets')"));
  ASSERT_NO_FATAL_FAILURE(click("document.getElementById('save-name')"));
  // Keys are typed once the page has handled the click and the field has the caret: a key that
  // arrives before it reaches the page itself, where single keys are commands.
  ASSERT_NO_FATAL_FAILURE(wait_for("document.activeElement === document.getElementById('save-name')"));
  ASSERT_NO_FATAL_FAILURE(xdotool({"type", "Streaming"}));
  ASSERT_NO_FATAL_FAILURE(wait_for("document.getElementById('save-name').value === 'Streaming'"));
  ASSERT_NO_FATAL_FAILURE(xdotool({"key", "Return"}));
  const std::string row = "document.querySelector('#preset-list .preset-row')";
  ASSERT_NO_FATAL_FAILURE(wait_for(row + "?.textContent.includes('Streaming')"));
  ASSERT_NO_FATAL_FAILURE(expect_drawn("the saved preset", "[" + row + "]"));
  page("preset.graph.strips[0].mute = true; return true");
  ASSERT_NO_FATAL_FAILURE(click("document.querySelector('#preset-list [data-load=\"Streaming\"]')"));
  ASSERT_NO_FATAL_FAILURE(wait_for("preset.graph.strips[0].mute === false"));
  ASSERT_NO_FATAL_FAILURE(expect_drawn("the preset loaded", "[" + row + "]"));

  // What the engine offered the page in this way of drawing, and no fault on the way.
  const bool composited = GetParam() == Drawing::compositing_on;
  EXPECT_EQ(page("return [typeof document.startViewTransition, matchMedia('(prefers-reduced-motion: reduce)').matches]"),
            std::string("[\"") + (composited ? "function" : "undefined") + "\"," +
                (GetParam() == Drawing::reduced_motion ? "true" : "false") + "]");
  EXPECT_EQ(page("return __problems"), "[]");
}

INSTANTIATE_TEST_SUITE_P(Drawings, WindowPathsTest,
                         ::testing::Values(Drawing::compositing_off, Drawing::compositing_on, Drawing::reduced_motion),
                         [](const ::testing::TestParamInfo<Drawing>& info) { return drawing_name(info.param); });

}  // namespace
}  // namespace vindle::desktop
