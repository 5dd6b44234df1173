// The setup step, close-to-tray, the tray icon and menu and a second launch, over a fake desktop.

#include <gtest/gtest.h>

#include <optional>

#include "vindle_app/desktop_handlers.hpp"
#include "vindle_testing/test_app.hpp"

namespace vindle_test {
namespace {

// Records what the handlers do to the desktop, in order.
struct FakeDesktop final : Desktop, DesktopWindow {
  std::vector<std::string> done;
  bool has_window = true;
  std::optional<std::string> tray_failure;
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
  void exit(int code) override { exit_code = code; }
  void unminimize() override { done.emplace_back("unminimize"); }
  void show() override { done.emplace_back("show"); }
  void focus() override { done.emplace_back("focus"); }
  void hide() override { done.emplace_back("hide"); }
};

const std::vector<std::string> SHOWN = {"find main", "unminimize", "show", "focus"};

std::vector<std::string> with_tray(std::vector<std::string> rest) {
  rest.insert(rest.begin(), "tray");
  return rest;
}

TEST(DesktopHandlers, SetupShowsTheWindowUnlessMinimizedWithATray) {
  struct Case {
    bool tray_works;
    bool minimized;
    std::vector<std::string> done;
    bool tray_shown;
    std::string stderr_text;
  };
  const Case cases[] = {
      {true, false, with_tray(SHOWN), true, ""},
      {true, true, {"tray"}, true, ""},
      {false, false, with_tray(SHOWN), false, "no tray icon: the desktop has no tray\n"},
      {false, true, with_tray(SHOWN), false, "no tray icon: the desktop has no tray\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "tray " << c.tray_works << " minimized " << c.minimized);
    FakeDesktop desktop;
    if (!c.tray_works) desktop.tray_failure = "the desktop has no tray";
    ::testing::internal::CaptureStderr();
    const bool tray_shown = on_setup(desktop, c.minimized);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.stderr_text);
    EXPECT_EQ(desktop.done, c.done);
    EXPECT_EQ(tray_shown, c.tray_shown);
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
  // Without a tray icon a hidden window could not be reached again: the close goes through,
  // and the wish stays for a later start with a tray.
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
  on_tray_menu_event(desktop, events, "quit");
  EXPECT_EQ(desktop.exit_code, 0);
  EXPECT_TRUE(drain_events(events).empty());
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
