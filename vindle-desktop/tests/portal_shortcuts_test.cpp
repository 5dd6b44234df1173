// Global shortcuts through the desktop's GlobalShortcuts portal, against a stand-in portal on
// the private session bus: the list is bound in one request and fires by its name, a new list
// replaces the old session, the user's refusal and a partial grant fail the shortcuts with
// sentences, and a portal that leaves the bus (before or while it answers) takes its shortcuts
// with it until one comes back.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "fake_portal.hpp"
#include "portal_global_shortcuts.hpp"
#include "session_support.hpp"

namespace vindle::desktop {
namespace {

using testing::FakePortal;
using testing::turn_until;
using Shortcut = FakePortal::Shortcut;

Accelerator accel(const char* text) {
  auto parsed = parse_accelerator(text);
  EXPECT_TRUE(parsed.ok()) << text;
  return parsed.value();
}

// The sentence of each result, "" for success.
std::vector<std::string> outcomes(const std::vector<vindle_core::Result<void>>& results) {
  std::vector<std::string> out;
  for (const auto& result : results) out.push_back(result.ok() ? "" : result.error());
  return out;
}

class PortalShortcutsTest : public ::testing::Test {
 protected:
  explicit PortalShortcutsTest(std::chrono::milliseconds answer_limit = std::chrono::seconds(20))
      : shortcuts_(answer_limit) {
    shortcuts_.set_handler([this](std::uint32_t id, bool pressed) {
      EXPECT_TRUE(pressed);  // releases are never reported
      pressed_.push_back(id);
    });
  }

  std::vector<std::string> bind(const std::vector<const char*>& texts) {
    std::vector<Accelerator> list;
    for (const char* text : texts) list.push_back(accel(text));
    return outcomes(shortcuts_.register_shortcuts(list));
  }

  // The presses that reach the handler once the portal has sent the user's presses. The
  // portal's signals arrive in order, so the press of a bound shortcut sent last shows that
  // everything before it has been handled.
  std::vector<std::uint32_t> presses_after(FakePortal& portal, const std::vector<std::string>& ids,
                                           std::size_t expected) {
    pressed_.clear();
    for (const std::string& id : ids) portal.press(id);
    turn_until([&] { return pressed_.size() >= expected; }, std::chrono::seconds(5));
    return pressed_;
  }

  std::vector<std::uint32_t> pressed_;
  PortalGlobalShortcuts shortcuts_;
};

TEST_F(PortalShortcutsTest, TheListIsBoundInOneSessionAndEachFiresByItsName) {
  FakePortal portal;
  EXPECT_EQ(bind({"Ctrl+Alt+KeyM", "Shift+Super+F5", "AudioVolumeUp", "Alt+Digit1"}),
            (std::vector<std::string>{"", "", "", ""}));
  EXPECT_EQ(portal.create_session_calls(), 1);
  EXPECT_EQ(portal.last_bind(),
            (std::vector<Shortcut>{{"Ctrl+Alt+KeyM", "Auravindle shortcut Ctrl + Alt + M", "CTRL+ALT+m"},
                                   {"Shift+Super+F5", "Auravindle shortcut Shift + Super + F5", "SHIFT+LOGO+F5"},
                                   {"AudioVolumeUp", "Auravindle shortcut Volume up", "XF86AudioRaiseVolume"},
                                   {"Alt+Digit1", "Auravindle shortcut Alt + 1", "ALT+1"}}));
  EXPECT_EQ(portal.open_sessions().size(), 1u);

  const std::uint32_t mute = accel("Ctrl+Alt+KeyM").id();
  const std::uint32_t volume = accel("AudioVolumeUp").id();
  // A name the program never bound gives nothing; Deactivated after each press gives nothing.
  EXPECT_EQ(presses_after(portal, {"Ctrl+Alt+KeyQ", "Ctrl+Alt+KeyM"}, 1), std::vector<std::uint32_t>{mute});
  EXPECT_EQ(presses_after(portal, {"AudioVolumeUp", "AudioVolumeUp", "Ctrl+Alt+KeyM"}, 3),
            (std::vector<std::uint32_t>{volume, volume, mute}));
}

TEST_F(PortalShortcutsTest, ANewListReplacesTheSessionAndAnEmptyOneClosesIt) {
  FakePortal portal;
  ASSERT_EQ(bind({"Ctrl+Alt+KeyM"}), std::vector<std::string>{""});
  const std::string first = portal.open_sessions().begin()->first;
  ASSERT_TRUE(shortcuts_.unregister_all().ok());
  ASSERT_EQ(bind({"Ctrl+Alt+KeyB", "Alt+Ctrl+KeyB"}),
            (std::vector<std::string>{"", "this key combination is already registered"}));
  ASSERT_TRUE(turn_until([&] { return portal.open_sessions().size() == 1; }));
  const auto sessions = portal.open_sessions();
  EXPECT_NE(sessions.begin()->first, first);
  EXPECT_EQ(sessions.begin()->second.size(), 1u);
  // The old session no longer fires, even if the desktop sends its press.
  portal.press("Ctrl+Alt+KeyM", first);
  EXPECT_EQ(presses_after(portal, {"Ctrl+Alt+KeyB"}, 1), std::vector<std::uint32_t>{accel("Ctrl+Alt+KeyB").id()});

  // Adding to the registered list binds the whole of it again.
  ASSERT_EQ(bind({"Ctrl+Alt+KeyN"}), std::vector<std::string>{""});
  EXPECT_EQ(portal.last_bind().size(), 2u);

  ASSERT_TRUE(shortcuts_.unregister_all().ok());
  EXPECT_TRUE(turn_until([&] { return portal.open_sessions().empty(); }));
  EXPECT_EQ(bind({}), std::vector<std::string>{});
  EXPECT_EQ(portal.create_session_calls(), 3);
}

TEST_F(PortalShortcutsTest, WhatTheUserOrTheDesktopRefusesFailsWithASentence) {
  FakePortal portal;
  portal.answer_next_bind(FakePortal::Answer::refuse);
  EXPECT_EQ(bind({"Ctrl+Alt+KeyM", "Ctrl+Alt+KeyB"}),
            (std::vector<std::string>{"the shortcut was not allowed in the desktop's dialog",
                                      "the shortcut was not allowed in the desktop's dialog"}));
  // Nothing is left open at the desktop.
  EXPECT_TRUE(turn_until([&] { return portal.open_sessions().empty(); }));

  portal.grant_only({"Ctrl+Alt+KeyB"});
  EXPECT_EQ(bind({"Ctrl+Alt+KeyM", "Ctrl+Alt+KeyB"}),
            (std::vector<std::string>{"the desktop did not give Auravindle this shortcut", ""}));
  EXPECT_EQ(presses_after(portal, {"Ctrl+Alt+KeyM", "Ctrl+Alt+KeyB"}, 1),
            std::vector<std::uint32_t>{accel("Ctrl+Alt+KeyB").id()});
}

TEST_F(PortalShortcutsTest, APortalThatLeavesTakesItsShortcutsUntilOneComesBack) {
  const std::string none = NO_SHORTCUT_SERVICE;
  {
    FakePortal portal;
    ASSERT_EQ(bind({"Ctrl+Alt+KeyM"}), std::vector<std::string>{""});
    portal.leave();
  }
  EXPECT_EQ(bind({"Ctrl+Alt+KeyB"}), std::vector<std::string>{none});

  FakePortal again;
  // Leaving while the user is being asked ends the wait at once.
  again.answer_next_bind(FakePortal::Answer::leave);
  EXPECT_EQ(bind({"Ctrl+Alt+KeyB"}),
            std::vector<std::string>{"the desktop's shortcut service stopped before it answered"});
  EXPECT_EQ(bind({"Ctrl+Alt+KeyB"}), std::vector<std::string>{none});

  FakePortal third;
  ASSERT_EQ(bind({"Ctrl+Alt+KeyB"}), std::vector<std::string>{""});
  EXPECT_EQ(presses_after(third, {"Ctrl+Alt+KeyB"}, 1), std::vector<std::uint32_t>{accel("Ctrl+Alt+KeyB").id()});
}

TEST_F(PortalShortcutsTest, WithoutAPortalEveryShortcutFailsWithTheReason) {
  const std::string none = NO_SHORTCUT_SERVICE;
  EXPECT_EQ(bind({"Ctrl+Alt+KeyM", "AudioVolumeMute"}), (std::vector<std::string>{none, none}));
  EXPECT_EQ(shortcuts_.register_shortcut(accel("Ctrl+Alt+KeyM")).error(), none);
  EXPECT_TRUE(shortcuts_.unregister_all().ok());
}

class PortalShortcutsSilentTest : public PortalShortcutsTest {
 protected:
  // Long enough for a busy machine's answers, short for a test.
  PortalShortcutsSilentTest() : PortalShortcutsTest(std::chrono::seconds(2)) {}
};

TEST_F(PortalShortcutsSilentTest, APortalThatNeverAnswersIsGivenUpOn) {
  FakePortal portal;
  portal.answer_next_bind(FakePortal::Answer::silence);
  EXPECT_EQ(bind({"Ctrl+Alt+KeyM"}),
            std::vector<std::string>{"the desktop did not answer the request for shortcuts in time"});
  EXPECT_TRUE(turn_until([&] { return portal.open_sessions().empty(); }));
  // The next answer comes, and counts.
  EXPECT_EQ(bind({"Ctrl+Alt+KeyM"}), std::vector<std::string>{""});
}

}  // namespace
}  // namespace vindle::desktop
