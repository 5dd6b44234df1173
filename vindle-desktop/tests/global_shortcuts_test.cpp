// gtest goes before Xlib, whose macros (None, Bool) would break it.
#include <gtest/gtest.h>

#include "x11_global_shortcuts.hpp"

#include <X11/Xlib.h>
#include <X11/keysym.h>

#include "session_support.hpp"

namespace vindle::desktop {
namespace {

using testing::turn_for;
using testing::turn_until;
using testing::xdotool;

class GlobalShortcutsTest : public ::testing::Test {
 protected:
  GlobalShortcutsTest() {
    shortcuts_.set_handler([this](std::uint32_t id, bool pressed) {
      EXPECT_TRUE(pressed);  // releases are never reported
      pressed_.push_back(id);
    });
  }

  Accelerator accel(const char* text) {
    auto parsed = parse_accelerator(text);
    EXPECT_TRUE(parsed.ok()) << text;
    return parsed.value();
  }

  // The presses that arrive after the keys went out. X delivers events in order, so a press of
  // a registered shortcut typed last shows that every key before it has been handled.
  std::vector<std::uint32_t> presses_after(std::vector<std::string> keys, std::size_t expected) {
    pressed_.clear();
    xdotool(std::move(keys));
    turn_until([&] { return pressed_.size() >= expected; }, std::chrono::seconds(5));
    turn_for(std::chrono::milliseconds(200));  // anything more would come now
    return pressed_;
  }

  std::vector<std::uint32_t> pressed_;
  X11GlobalShortcuts shortcuts_;
};

TEST_F(GlobalShortcutsTest, OnePressGivesOneEventWithTheShortcutsId) {
  const Accelerator mute = accel("Ctrl+Alt+KeyM");
  const Accelerator other = accel("Shift+Super+F5");
  ASSERT_TRUE(shortcuts_.register_shortcut(mute).ok());
  ASSERT_TRUE(shortcuts_.register_shortcut(other).ok());

  EXPECT_EQ(presses_after({"key", "ctrl+alt+m"}, 1), std::vector<std::uint32_t>{mute.id()});
  EXPECT_EQ(presses_after({"key", "shift+super+F5"}, 1), std::vector<std::uint32_t>{other.id()});
  // Other modifiers on the same key are not the shortcut: only the final real press counts.
  EXPECT_EQ(presses_after({"key", "ctrl+m", "ctrl+alt+shift+m", "m", "ctrl+alt+m"}, 1),
            std::vector<std::uint32_t>{mute.id()});
}

TEST_F(GlobalShortcutsTest, AHeldKeyGivesOneEventAndTheReleaseNone) {
  const Accelerator mute = accel("Ctrl+Alt+KeyM");
  ASSERT_TRUE(shortcuts_.register_shortcut(mute).ok());
  pressed_.clear();
  xdotool({"keydown", "ctrl+alt+m"});
  turn_for(std::chrono::milliseconds(1200));  // long past the server's auto-repeat delay
  xdotool({"keyup", "m"});
  xdotool({"keyup", "ctrl+alt"});
  turn_for(std::chrono::milliseconds(200));
  EXPECT_EQ(pressed_, std::vector<std::uint32_t>{mute.id()});
  // And the next press counts again.
  EXPECT_EQ(presses_after({"key", "ctrl+alt+m"}, 1), std::vector<std::uint32_t>{mute.id()});
}

TEST_F(GlobalShortcutsTest, ShortcutsWorkWithNumLockAndCapsLockOn) {
  const Accelerator mute = accel("Ctrl+Alt+KeyM");
  ASSERT_TRUE(shortcuts_.register_shortcut(mute).ok());
  xdotool({"key", "Num_Lock"});
  xdotool({"key", "Caps_Lock"});
  const auto presses = presses_after({"key", "ctrl+alt+m"}, 1);
  xdotool({"key", "Num_Lock"});
  xdotool({"key", "Caps_Lock"});
  EXPECT_EQ(presses, std::vector<std::uint32_t>{mute.id()});
}

TEST_F(GlobalShortcutsTest, MediaKeysAndDigitsAreGrabbedThroughTheirKeysyms) {
  const Accelerator volume_up = accel("AudioVolumeUp");
  const Accelerator digit = accel("Super+Digit1");
  const Accelerator arrow = accel("Shift+ArrowUp");
  ASSERT_TRUE(shortcuts_.register_shortcut(volume_up).ok());
  ASSERT_TRUE(shortcuts_.register_shortcut(digit).ok());
  ASSERT_TRUE(shortcuts_.register_shortcut(arrow).ok());
  EXPECT_EQ(presses_after({"key", "XF86AudioRaiseVolume"}, 1), std::vector<std::uint32_t>{volume_up.id()});
  EXPECT_EQ(presses_after({"key", "super+1"}, 1), std::vector<std::uint32_t>{digit.id()});
  EXPECT_EQ(presses_after({"key", "shift+Up"}, 1), std::vector<std::uint32_t>{arrow.id()});
}

TEST_F(GlobalShortcutsTest, UnregisteringAllStopsTheEvents) {
  const Accelerator mute = accel("Ctrl+Alt+KeyM");
  const Accelerator last = accel("Ctrl+Alt+KeyB");
  ASSERT_TRUE(shortcuts_.register_shortcut(mute).ok());
  ASSERT_TRUE(shortcuts_.unregister_all().ok());
  ASSERT_TRUE(shortcuts_.register_shortcut(last).ok());
  EXPECT_EQ(presses_after({"key", "ctrl+alt+m", "ctrl+alt+b"}, 1), std::vector<std::uint32_t>{last.id()});
  ASSERT_TRUE(shortcuts_.register_shortcut(mute).ok());
  EXPECT_EQ(presses_after({"key", "ctrl+alt+m"}, 1), std::vector<std::uint32_t>{mute.id()});
}

TEST_F(GlobalShortcutsTest, ACombinationTakenElsewhereOrTwiceFailsWithASentence) {
  const Accelerator mute = accel("Ctrl+Alt+KeyM");
  ASSERT_TRUE(shortcuts_.register_shortcut(mute).ok());
  auto twice = shortcuts_.register_shortcut(accel("Alt+Ctrl+KeyM"));
  ASSERT_FALSE(twice.ok());
  EXPECT_EQ(twice.error(), "this key combination is already registered");

  // Another program holds Ctrl+Alt+K.
  Display* other = XOpenDisplay(nullptr);
  ASSERT_NE(other, nullptr);
  XGrabKey(other, XKeysymToKeycode(other, XK_k), ControlMask | Mod1Mask, DefaultRootWindow(other), False,
           GrabModeAsync, GrabModeAsync);
  XSync(other, False);
  auto taken = shortcuts_.register_shortcut(accel("Ctrl+Alt+KeyK"));
  ASSERT_FALSE(taken.ok());
  EXPECT_EQ(taken.error(), "another program already uses this key combination");
  XCloseDisplay(other);
  // Once that program is gone the combination can be had, and the failure left nothing behind.
  EXPECT_TRUE(shortcuts_.register_shortcut(accel("Ctrl+Alt+KeyK")).ok());
  EXPECT_EQ(presses_after({"key", "ctrl+alt+m"}, 1), std::vector<std::uint32_t>{mute.id()});
}

}  // namespace
}  // namespace vindle::desktop
