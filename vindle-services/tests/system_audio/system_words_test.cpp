// The sentences that name the user's own system take the words of the system the platform
// reports: Linux unless the simulated machine says Windows.

#include <gtest/gtest.h>

#include "sim_audio.hpp"
#include "vindle_app/startup.hpp"

using namespace vindle_test;

namespace {

// A player whose own device cannot be set, default devices that cannot be changed and a cable
// helper that does not start.
constexpr std::string_view REFUSING_MACHINE = R"("playback_devices":[{"id":"spk","name":"Speakers"}],
  "sessions":[{"endpoint":"spk","pid":3,"image":"/usr/bin/player"}],
  "driver":{"installed":true,"test_mode":true}, "admin_prompt":"decline",
  "fail":{"open_default_setter":"no setter","open_process_devices":"no access"})";

struct Words {
  std::string system_member;  // the world's "system" member, empty: none
  HostSystem system;
  std::string default_device;
  std::string app_device;
  std::string helper;
  std::string apps_line;
};

}  // namespace

TEST(SystemWords, SentencesThatNameTheSystemTakeItsWords) {
  const std::vector<Words> cases{
      {"", HostSystem::Linux, "the sound server does not allow changing the default device (no setter)",
       "per-app output device is not available from this sound server (no access)",
       "the cable helper could not be started", "Player (player): system default\n"},
      {R"("system":"linux",)", HostSystem::Linux,
       "the sound server does not allow changing the default device (no setter)",
       "per-app output device is not available from this sound server (no access)",
       "the cable helper could not be started", "Player (player): system default\n"},
      {R"("system":"windows",)", HostSystem::Windows,
       "this Windows version does not allow changing the default device (no setter)",
       "per-app output device is not available on this Windows version (no access)",
       "Windows did not allow it (the admin prompt was declined)", "Player (player): Windows default\n"},
  };
  for (const Words& c : cases) {
    SCOPED_TRACE(c.system_member);
    SimAudio sim("{" + c.system_member + std::string(REFUSING_MACHINE) + "}");
    EXPECT_EQ(sim.platform.system, c.system);
    EXPECT_EQ(error_of(sim.audio().set_default_device(DataFlow::Playback, "Speakers")), c.default_device);
    EXPECT_EQ(error_of(sim.audio().set_process_device(3, std::nullopt)), c.app_device);
    const auto made = sim.audio().ensure_cables({"Desk"});
    EXPECT_EQ(made ? "(made)" : made.error(), c.helper);
    testing::internal::CaptureStdout();
    EXPECT_EQ(run_tool_mode(ToolMode::Apps, sim.platform, {"--apps"}), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.apps_line);
  }
}

TEST(SystemWords, TheSystemIsReadOnceAndAnUnknownNameCountsAsLinux) {
  SimAudio sim(R"({"system":"beos","admin_prompt":"decline","driver":{"installed":true,"test_mode":true}})");
  EXPECT_EQ(sim.platform.system, HostSystem::Linux);
  // A later change of the machine's system is not seen by the platform already made.
  sim.merge(R"({"system":"windows"})");
  const auto made = sim.audio().ensure_cables({"Desk"});
  EXPECT_EQ(made ? "(made)" : made.error(), "the cable helper could not be started");
}
