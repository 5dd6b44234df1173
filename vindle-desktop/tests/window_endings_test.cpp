// What the user made outlasts every way the real program ends. A change whose save is still
// waiting when the program is told to end (the tray's Quit, a close without a tray, a stop signal
// as at sign-out) is stored, and is there at the next start; a page whose web process dies is
// loaded again with the stored session and says so. The page is reached through the program's
// test hook (AURAVINDLE_TEST_HOOK).

// gtest and the program's headers go before Xlib, whose macros (None, Bool) would break them.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "fake_watcher.hpp"
#include "real_window.hpp"

namespace vindle::desktop {
namespace {

using testing::FakeWatcher;
using testing::PageHook;
using testing::Program;
using testing::START_LIMIT;
using testing::turn_until;

// In 1's gain in the page's session, and in the session stored.
constexpr const char* SESSION_GAINS =
    "return [preset.graph.strips[0].gain, JSON.parse(localStorage.getItem('vw.session')).graph.strips[0].gain]";

class WindowEndingsTest : public ::testing::Test {
 protected:
  std::string page(const std::string& body) { return page_(body); }

  // Once the page has restored its session and stored it again, as its start-up does.
  void start_page() {
    ASSERT_NO_FATAL_FAILURE(page_.wait_for_start());
    ASSERT_TRUE(turn_until(
        [&] {
          return page("return typeof preset === 'object' && preset !== null &&"
                      " localStorage.getItem('vw.session') === JSON.stringify(preset)") == "true";
        },
        START_LIMIT));
    ASSERT_NO_FATAL_FAILURE(page_.skip_setup_wizard());
  }

  // In 1's fader set as its console does, with the page's save of it still waiting when the
  // program is told to end: the save it scheduled is held back, as a busy machine can hold it past
  // the end, so what is stored afterwards was written on the way out.
  void change_with_save_waiting(const char* gain) {
    EXPECT_EQ(page(std::string("setLevel('strip', 0, ") + gain +
                   "); const waiting = saveTimer !== null;"
                   "clearTimeout(saveTimer); saveTimer = setTimeout(() => {}, 3600000); return waiting"),
              "true");
  }

  // The program's own processes named after WebKit's web process.
  static std::vector<pid_t> web_processes(pid_t program) {
    std::vector<pid_t> found;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
      const pid_t pid = std::atoi(entry.path().filename().c_str());
      if (pid <= 0) continue;
      std::ifstream file(entry.path() / "stat");
      const std::string stat{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
      const std::size_t close = stat.rfind(')');
      int parent = 0;
      char state = 0;
      if (close == std::string::npos || std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &parent) != 2) continue;
      if (parent == program && state != 'Z' && stat.find("(WebKitWebProces") != std::string::npos) found.push_back(pid);
    }
    return found;
  }

  PageHook page_;
};

TEST_F(WindowEndingsTest, AChangeWhoseSaveWaitsIsStoredWhicheverWayTheProgramEnds) {
  enum class Ending { TrayQuit, CloseWithoutTray, StopSignal };
  const struct {
    Ending ending;
    const char* name;
    const char* gain;
  } endings[] = {
      {Ending::TrayQuit, "the tray's Quit", "0.5"},
      {Ending::CloseWithoutTray, "a close without a tray", "0.25"},
      {Ending::StopSignal, "SIGTERM, as at sign-out", "0.125"},
  };
  const char* before = nullptr;
  for (const auto& e : endings) {
    SCOPED_TRACE(e.name);
    std::optional<FakeWatcher> watcher;
    if (e.ending == Ending::TrayQuit) watcher.emplace(true);
    Program program({});
    ASSERT_NO_FATAL_FAILURE(start_page());
    if (before) {
      EXPECT_EQ(page(SESSION_GAINS), std::string("[") + before + "," + before + "]");
    }
    change_with_save_waiting(e.gain);
    switch (e.ending) {
      case Ending::TrayQuit: {
        const std::string item = watcher->latest_item(START_LIMIT);
        ASSERT_FALSE(item.empty());
        ASSERT_TRUE(page_.bus().click(item, "Quit Auravindle"));
        break;
      }
      case Ending::CloseWithoutTray:
        ASSERT_TRUE(turn_until([] { return testing::x11_window_shown(); }, START_LIMIT));
        testing::x11_request_close();
        break;
      case Ending::StopSignal: program.terminate(); break;
    }
    EXPECT_EQ(program.wait_for_exit(std::chrono::seconds(20)), 0) << program.stderr_text();
    before = e.gain;
  }
  Program program({});
  ASSERT_NO_FATAL_FAILURE(start_page());
  EXPECT_EQ(page(SESSION_GAINS), "[0.125,0.125]");
  program.terminate();
  EXPECT_EQ(program.wait_for_exit(std::chrono::seconds(20)), 0);
}

TEST_F(WindowEndingsTest, APageWhoseProcessDiesComesBackWithTheStoredSessionAndSaysSo) {
  Program program({});
  ASSERT_NO_FATAL_FAILURE(start_page());
  EXPECT_EQ(page("await start(); return running"), "true");
  // Stored, then changed once more and not stored yet when the page's process dies.
  page("setLevel('strip', 0, 0.5); return true");
  ASSERT_TRUE(turn_until([&] { return page(SESSION_GAINS) == "[0.5,0.5]"; }));
  change_with_save_waiting("0.25");
  page("window.beforeTheCrash = true; return true");
  const auto web = web_processes(program.pid());
  ASSERT_EQ(web.size(), 1u);
  ASSERT_EQ(kill(web.front(), SIGKILL), 0);

  // A page of its own again: loaded anew, started up, and telling the user.
  ASSERT_TRUE(turn_until(
      [&] {
        return page("return typeof beforeTheCrash === 'undefined' && typeof preset === 'object' && preset !== null") ==
               "true";
      },
      START_LIMIT))
      << program.stderr_text();
  EXPECT_EQ(page(SESSION_GAINS), "[0.5,0.5]");
  EXPECT_TRUE(turn_until([&] {
    return page("return document.getElementById('toasts').textContent.includes("
                "\"The window's page stopped working and was loaded again; your setup is as it was last saved.\")") ==
           "true";
  }));
  // Audio went on playing; the page shows it so.
  EXPECT_TRUE(turn_until([&] { return page("return document.getElementById('state').dataset.state") == "\"running\""; }));
  EXPECT_NE(program.stderr_text().find("the window's page ended (its process crashed); loading it again"),
            std::string::npos)
      << program.stderr_text();
  program.terminate();
  EXPECT_EQ(program.wait_for_exit(std::chrono::seconds(20)), 0);
}

}  // namespace
}  // namespace vindle::desktop
