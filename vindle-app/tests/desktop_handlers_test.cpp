// The setup step, close-to-tray, the tray icon and menu and a second launch, over a fake desktop.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <utility>

#include "vindle_app/desktop_handlers.hpp"
#include "vindle_testing/test_app.hpp"

namespace vindle_test {
namespace {

// Records what the handlers do to the desktop, in order; timers wait until the test runs them.
struct FakeDesktop final : Desktop, DesktopWindow {
  std::vector<std::string> done;
  bool has_window = true;
  bool window_visible = false;
  std::optional<std::string> tray_failure;
  TrayIconState tray{true, ""};
  std::vector<std::pair<std::chrono::milliseconds, std::function<void()>>> timers;
  std::optional<int> exit_code;

  DesktopWindow* find_window(std::string_view label) override {
    done.push_back("find " + std::string(label));
    return has_window ? this : nullptr;
  }
  vindle_core::Result<void> build_tray() override {
    done.emplace_back("tray");
    if (tray_failure) return vindle_core::fail(*tray_failure);
    return {};
  }
  TrayIconState tray_state() override { return tray; }
  void after(std::chrono::milliseconds delay, std::function<void()> task) override {
    timers.emplace_back(delay, std::move(task));
  }
  void exit(int code) override { exit_code = code; }
  void quit(QuitRequest request) override { done.emplace_back(request == QuitRequest::User ? "quit" : "stop"); }
  void tell_page(const std::string& text) override { done.push_back("page: " + text); }
  void unminimize() override { done.emplace_back("unminimize"); }
  void show() override {
    done.emplace_back("show");
    window_visible = true;
  }
  void focus() override { done.emplace_back("focus"); }
  void hide() override {
    done.emplace_back("hide");
    window_visible = false;
  }
  bool visible() const override { return window_visible; }

  // Runs the timers set so far, as the loop would once their time has come.
  void run_timers(std::chrono::milliseconds expected = TRAY_WAIT) {
    auto due = std::move(timers);
    timers.clear();
    for (auto& [delay, task] : due) {
      EXPECT_EQ(delay, expected);
      task();
    }
  }
};

const std::vector<std::string> SHOWN = {"find main", "unminimize", "show", "focus"};
const std::string NO_WATCHER = "the desktop has no tray (no StatusNotifierWatcher on the session bus)";

std::vector<std::string> with_tray(std::vector<std::string> rest) {
  rest.insert(rest.begin(), "tray");
  return rest;
}

// The tray shows the icon at start, is only awaited (the panel comes later), or cannot be made.
enum class Tray { Shown, Awaited, Failed };

TEST(DesktopHandlers, SetupShowsTheWindowUnlessMinimizedWithATrayOrOneToComeSoon) {
  struct Case {
    Tray tray;
    bool minimized;
    std::vector<std::string> done;
    bool waits;  // a timer that may still bring the window up
    bool tray_shown;
    std::string stderr_text;
  };
  const Case cases[] = {
      {Tray::Shown, false, with_tray(SHOWN), false, true, ""},
      {Tray::Shown, true, {"tray"}, false, true, ""},
      {Tray::Awaited, false, with_tray(SHOWN), false, false, "no tray icon: " + NO_WATCHER + "\n"},
      {Tray::Awaited, true, {"tray"}, true, false, ""},
      {Tray::Failed, false, with_tray(SHOWN), false, false, "no tray icon: cannot reach the session bus\n"},
      {Tray::Failed, true, with_tray(SHOWN), false, false, "no tray icon: cannot reach the session bus\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "tray " << static_cast<int>(c.tray) << " minimized " << c.minimized);
    FakeDesktop desktop;
    if (c.tray == Tray::Failed) desktop.tray_failure = "cannot reach the session bus";
    if (c.tray == Tray::Awaited) desktop.tray = {false, NO_WATCHER};
    std::atomic<bool> tray_shown{true};
    ::testing::internal::CaptureStderr();
    on_setup(desktop, tray_shown, c.minimized);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.stderr_text);
    EXPECT_EQ(desktop.done, c.done);
    EXPECT_EQ(desktop.timers.size(), c.waits ? 1u : 0u);
    EXPECT_EQ(tray_shown.load(), c.tray_shown);
  }
}

// Started minimized at sign-in before the panel: the program ends up in the tray when the
// panel comes within the wait, and with its window up when none does.
TEST(DesktopHandlers, AMinimizedStartWaitsForTheTrayThenShowsTheWindow) {
  {
    FakeDesktop desktop;
    desktop.tray = {false, NO_WATCHER};
    std::atomic<bool> tray_shown{false};
    on_setup(desktop, tray_shown, true);
    desktop.tray = {true, ""};
    on_tray_shown(desktop, tray_shown, true);
    EXPECT_TRUE(tray_shown.load());
    ::testing::internal::CaptureStderr();
    desktop.run_timers();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(desktop.done, std::vector<std::string>{"tray"});
  }
  {
    FakeDesktop desktop;
    desktop.tray = {false, NO_WATCHER};
    std::atomic<bool> tray_shown{false};
    on_setup(desktop, tray_shown, true);
    ::testing::internal::CaptureStderr();
    desktop.run_timers();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "no tray icon: " + NO_WATCHER + "\n");
    EXPECT_EQ(desktop.done, with_tray({"find main", "find main", "unminimize", "show", "focus"}));
    // The panel that comes after all takes the icon; the window stays as the user has it.
    on_tray_shown(desktop, tray_shown, true);
    EXPECT_TRUE(tray_shown.load());
    EXPECT_TRUE(desktop.timers.empty());
    EXPECT_TRUE(desktop.window_visible);
  }
  {
    // A second launch brought the window up while the program waited: nothing more happens.
    FakeDesktop desktop;
    desktop.tray = {false, NO_WATCHER};
    std::atomic<bool> tray_shown{false};
    on_setup(desktop, tray_shown, true);
    on_second_instance(desktop, {}, "/");
    desktop.done.clear();
    ::testing::internal::CaptureStderr();
    desktop.run_timers();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(desktop.done, std::vector<std::string>{"find main"});
  }
}

// A tray that goes away leaves a hidden window without a way back: it comes up unless the
// tray is back within the wait (a panel that restarts).
TEST(DesktopHandlers, AHiddenWindowComesBackWhenTheTrayStaysAway) {
  for (const bool back_in_time : {true, false}) {
    SCOPED_TRACE(back_in_time ? "tray back in time" : "tray stays away");
    FakeDesktop desktop;
    std::atomic<bool> tray_shown{false};
    on_setup(desktop, tray_shown, true);
    ASSERT_TRUE(tray_shown.load());
    desktop.tray = {false, NO_WATCHER};
    on_tray_shown(desktop, tray_shown, false);
    EXPECT_FALSE(tray_shown.load());
    if (back_in_time) {
      desktop.tray = {true, ""};
      on_tray_shown(desktop, tray_shown, true);
    }
    ::testing::internal::CaptureStderr();
    desktop.run_timers();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), back_in_time ? "" : "no tray icon: " + NO_WATCHER + "\n");
    EXPECT_EQ(desktop.window_visible, !back_in_time);
  }
}

TEST(DesktopHandlers, ShowingWithoutAMainWindowDoesNothing) {
  FakeDesktop desktop;
  desktop.has_window = false;
  show_main_window(desktop);
  on_second_instance(desktop, {"--minimized"}, "/tmp");
  EXPECT_EQ(desktop.done, (std::vector<std::string>{"find main", "find main"}));
}

TEST(DesktopHandlers, ACloseHidesOnlyWhileTheProgramLivesInTheTray) {
  FakeDesktop window;
  std::atomic<bool> close_to_tray{true};
  EXPECT_TRUE(on_window_event(window, WindowEvent::CloseRequested, close_to_tray, true));
  EXPECT_FALSE(on_window_event(window, WindowEvent::Other, close_to_tray, true));
  // Without a tray showing the icon a hidden window could not be reached again: the close goes
  // through, and the wish stays for when a tray shows it.
  EXPECT_FALSE(on_window_event(window, WindowEvent::CloseRequested, close_to_tray, false));
  EXPECT_TRUE(close_to_tray.load());
  close_to_tray = false;
  EXPECT_FALSE(on_window_event(window, WindowEvent::CloseRequested, close_to_tray, true));
  EXPECT_EQ(window.done, std::vector<std::string>{"hide"});
}

TEST(DesktopHandlers, OnlyAReleasedLeftClickOnTheIconShowsTheWindow) {
  using Kind = TrayIconEvent::Kind;
  using Button = TrayIconEvent::Button;
  const TrayIconEvent ignored[] = {
      {Kind::Click, Button::Left, false}, {Kind::Click, Button::Right, true}, {Kind::Click, Button::Middle, true},
      {Kind::DoubleClick, Button::Left, true}, {Kind::Enter, Button::Left, true}, {Kind::Move, Button::Left, true},
      {Kind::Leave, Button::Left, true},
  };
  FakeDesktop desktop;
  for (const TrayIconEvent& event : ignored) on_tray_icon_event(desktop, event);
  EXPECT_TRUE(desktop.done.empty());
  on_tray_icon_event(desktop, {Kind::Click, Button::Left, true});
  EXPECT_EQ(desktop.done, SHOWN);
}

TEST(DesktopHandlers, TheMenuShowsQuitsOrQueuesForThePage) {
  FakeDesktop desktop;
  EventQueue events;
  on_tray_menu_event(desktop, events, "show");
  EXPECT_EQ(desktop.done, SHOWN);
  EXPECT_FALSE(desktop.exit_code);
  on_tray_menu_event(desktop, events, "toggle");
  on_tray_menu_event(desktop, events, "restart");
  on_tray_menu_event(desktop, events, "Show");  // not "show": queued as it stands
  EXPECT_EQ(vindle_core::to_json_text(drain_events(events)),
            R"([{"action":"toggle","kind":"tray"},{"action":"restart","kind":"tray"},{"action":"Show","kind":"tray"}])");
  desktop.done.clear();
  on_tray_menu_event(desktop, events, "quit");
  EXPECT_EQ(desktop.done, std::vector<std::string>{"quit"});
  EXPECT_TRUE(drain_events(events).empty());
}

// The system audio as a quit finds it: the devices it hands back.
struct HandingBackAudio final : StubAudio {
  vindle::HandedBack back;
  int handed = 0;
  vindle::HandedBack hand_back_defaults() override {
    ++handed;
    return back;
  }
};

TEST(DesktopHandlers, AQuitHandsThePcsSoundBackAndSaysSoWhereTheUserQuitsFromTheWindow) {
  const std::string NOTICE = "Your PC's sound is back on Speakers. Auravindle takes it over again when it starts.";
  struct Case {
    const char* name;
    bool handed_back;
    QuitRequest request;
    bool visible;
    std::vector<std::string> done;  // before the exit
    bool waits;                     // the exit comes QUIT_NOTICE later
  };
  const Case cases[] = {
      {"nothing held", false, QuitRequest::User, true, {}, false},
      {"from the window", true, QuitRequest::User, true, {"find main", "page: " + NOTICE}, true},
      {"from the tray, window hidden", true, QuitRequest::User, false, {"find main"}, false},
      {"signed out", true, QuitRequest::Session, true, {"find main"}, false},
  };
  for (const Case& c : cases) {
    FakeDesktop desktop;
    desktop.window_visible = c.visible;
    HandingBackAudio audio;
    if (c.handed_back) audio.back.playback = "Speakers";
    testing::internal::CaptureStderr();
    on_quit(desktop, audio, c.request);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(audio.handed, 1) << c.name;
    EXPECT_EQ(said, c.handed_back ? NOTICE + "\n" : "") << c.name;
    EXPECT_EQ(desktop.done, c.done) << c.name;
    EXPECT_EQ(desktop.exit_code.has_value(), !c.waits) << c.name;
    desktop.run_timers(QUIT_NOTICE);
    EXPECT_EQ(desktop.exit_code, 0) << c.name;
  }
}

TEST(DesktopHandlers, AFullQueueDropsTheNewTrayAction) {
  FakeDesktop desktop;
  EventQueue events;
  for (std::size_t i = 0; i < EVENT_QUEUE_LIMIT; ++i) on_tray_menu_event(desktop, events, "toggle");
  on_tray_menu_event(desktop, events, "restart");
  const auto waiting = drain_events(events);
  ASSERT_EQ(waiting.size(), EVENT_QUEUE_LIMIT);
  EXPECT_EQ(waiting.back()["action"], "toggle");
}

}  // namespace
}  // namespace vindle_test
