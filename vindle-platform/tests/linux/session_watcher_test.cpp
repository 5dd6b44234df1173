// The session watcher against a private sound server of each test's own: peaks while listed,
// the monitor streams closed after the linger time, and the connection kept for device rules.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <regex>
#include <thread>

#include "linux/pulse_session_watcher.hpp"
#include "vindle_testing/process.hpp"
#include "vindle_testing/temp_folder.hpp"

namespace {

using namespace std::chrono_literals;
using vindle::linux_platform::SessionWatcher;

constexpr auto LINGER = 300ms;
constexpr auto RULE_CHECK = 100ms;
// A full-scale square wave: every span's peak is 1.
constexpr const char* FULL_SCALE_TONE =
    "sox -q -n -t raw -r 48000 -c 2 -e float -b 32 - synth 30 square 100 | "
    "exec pacat --playback --raw --format=float32le --rate=48000 --channels=2";

// scripts/pulse-test-server.sh in a folder of the test's own; this process uses it.
class PrivateServer {
 public:
  PrivateServer() {
    const auto started = vindle_test::run_to_end("/bin/bash", {script(), "start"}, {{"VINDLE_PULSE_DIR", folder_.path()}});
    const std::regex exported("export (\\w+)='([^']*)'");
    for (std::sregex_iterator it(started.out.begin(), started.out.end(), exported), end; it != end; ++it) {
      setenv((*it)[1].str().c_str(), (*it)[2].str().c_str(), 1);
    }
    ok_ = started.exit_code == 0;
  }
  ~PrivateServer() { vindle_test::run_to_end("/bin/bash", {script(), "stop"}, {{"VINDLE_PULSE_DIR", folder_.path()}}); }
  bool ok() const { return ok_; }

 private:
  static std::string script() { return std::string(VINDLE_SOURCE_DIR) + "/scripts/pulse-test-server.sh"; }
  vindle_test::TempFolder folder_;
  bool ok_ = false;
};

bool loud(const std::unordered_map<std::uint32_t, float>& peaks) { return !peaks.empty() && peaks.begin()->second > 0.99f; }

template <class Condition>
bool eventually(Condition condition, std::chrono::milliseconds within = 20000ms) {
  const auto deadline = std::chrono::steady_clock::now() + within;
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return condition();
}

class SessionWatcherTest : public testing::Test {
 protected:
  void SetUp() override {
    if (std::system("command -v pulseaudio >/dev/null") != 0) GTEST_SKIP() << "pulseaudio is not installed";
    ASSERT_TRUE(server_.ok());
  }

  PrivateServer server_;
  SessionWatcher watcher_{vindle::linux_platform::WatcherTiming{LINGER, RULE_CHECK}};
};

TEST_F(SessionWatcherTest, PeaksWhileListedThenTheConnectionCloses) {
  vindle_test::Child tone("/bin/sh", {"-c", FULL_SCALE_TONE}, {});
  ASSERT_TRUE(tone.started());
  EXPECT_FALSE(watcher_.watching());
  EXPECT_TRUE(eventually([&] { return loud(watcher_.peaks()); }));
  EXPECT_TRUE(watcher_.watching());
  // Nobody lists any more: the watcher lets go of the server.
  EXPECT_TRUE(eventually([&] { return !watcher_.watching(); }));
}

TEST_F(SessionWatcherTest, ASecondListingRightAfterTheFirstSeesTheSameLevel) {
  vindle_test::Child tone("/bin/sh", {"-c", FULL_SCALE_TONE}, {});
  ASSERT_TRUE(tone.started());
  ASSERT_TRUE(eventually([&] { return loud(watcher_.peaks()); }));
  // The page's poll and the phone's poll, one just after the other: both see the tone.
  for (int round = 0; round < 5; ++round) {
    const auto first = watcher_.peaks();
    const auto second = watcher_.peaks();
    EXPECT_TRUE(loud(first)) << round;
    EXPECT_TRUE(loud(second)) << round;
  }
}

TEST_F(SessionWatcherTest, ARuleKeepsTheConnectionUntilItsProcessEnds) {
  vindle_test::Child sleeper("/bin/sleep", {"30"}, {});
  ASSERT_TRUE(sleeper.started());
  const auto pid = static_cast<std::uint32_t>(sleeper.pid());
  watcher_.keep_device(pid, "usb_headset");
  EXPECT_TRUE(watcher_.watching());
  std::this_thread::sleep_for(3 * LINGER);
  EXPECT_TRUE(watcher_.watching());
  EXPECT_EQ(watcher_.rule_for(pid), "usb_headset");
  sleeper.finish(SIGTERM);
  EXPECT_TRUE(eventually([&] { return !watcher_.watching(); }));
  EXPECT_EQ(watcher_.rule_for(pid), std::nullopt);
}

TEST_F(SessionWatcherTest, AForgottenRuleLetsGo) {
  watcher_.keep_device(static_cast<std::uint32_t>(getpid()), "usb_headset");
  EXPECT_TRUE(watcher_.watching());
  watcher_.forget_device(static_cast<std::uint32_t>(getpid()));
  EXPECT_TRUE(eventually([&] { return !watcher_.watching(); }));
}

}  // namespace
