// Tool-mode recognition, the --minimized check and the --apps listing.

#include "vindle_app/startup.hpp"
#include "vindle_testing/test_app.hpp"

using namespace vindle_test;

TEST(ToolModes, OnlyTheExactFirstArgumentSelectsOne) {
  using Args = std::vector<std::string>;
  EXPECT_EQ(tool_mode_of(Args{"--apps"}), ToolMode::Apps);
  EXPECT_EQ(tool_mode_of(Args{"--cable", "create", "x"}), ToolMode::Cable);
  EXPECT_EQ(tool_mode_of(Args{"--defaults"}), ToolMode::Defaults);
  EXPECT_EQ(tool_mode_of(Args{"--install-system"}), ToolMode::InstallSystem);
  EXPECT_EQ(tool_mode_of(Args{"--restore-defaults", "--minimized"}), ToolMode::RestoreDefaults);
  EXPECT_EQ(tool_mode_of(Args{"--uninstall-system"}), ToolMode::UninstallSystem);
  // Near misses in case, dashes, suffix or trailing space select nothing, and neither does a valid
  // option in second place. The empty list checks that a missing first argument gives no mode.
  for (const Args& args : {Args{}, Args{"--Apps"}, Args{"--apps="}, Args{"--apps=1"}, Args{"-apps"}, Args{"--apps "},
                           Args{"--minimized", "--apps"}, Args{"x", "--cable"}}) {
    // front() on an empty vector is undefined, so the empty list needs its own label.
    EXPECT_FALSE(tool_mode_of(args).has_value()) << (args.empty() ? "(none)" : args.front());
  }
}

TEST(ToolModes, MinimizedCountsAnywhereOnTheWholeCommandLine) {
  using Args = std::vector<std::string>;
  EXPECT_TRUE(wants_minimized(Args{"auravindle", "--minimized"}));
  EXPECT_TRUE(wants_minimized(Args{"auravindle", "x", "--minimized", "y"}));
  EXPECT_TRUE(wants_minimized(Args{"--minimized"}));  // the program path too
  EXPECT_FALSE(wants_minimized(Args{"auravindle", "--Minimized", "--minimized=1"}));
}

TEST(ToolModes, CableGetsEverythingAfterItsOption) {
  TempWorld world(R"({"driver":{"installed":true,"test_mode":true}})");
  Platform platform = world.platform();
  // The mode gets the whole argument list, its own option included. After "create" come two names,
  // so two devices are expected.
  EXPECT_EQ(run_tool_mode(ToolMode::Cable, platform, {"--cable", "create", "Desk", "--minimized"}), 0);
  const Json devices = world.read()["cable_devices"];
  ASSERT_EQ(devices.size(), 2u);  // "--minimized" is handed on as one more name
  EXPECT_EQ(devices[1]["name"], "Auravindle --minimized");
  // The bare option, with no action after it, must end with exit code 1.
  EXPECT_EQ(run_tool_mode(ToolMode::Cable, platform, {"--cable"}), 1);
}

TEST(ToolModes, AppsPrintsOneLinePerSession) {
  // Backslashes are doubled for JSON, not for C++, because the literal is raw. Only pid 1 has a
  // device of its own, so pid 2 must print as "system default".
  TempWorld world(R"({"playback_devices":[{"id":"spk","name":"Speakers"}],
                      "sessions":[{"endpoint":"spk","pid":1,"image":"/usr/bin/music"},
                                  {"endpoint":"spk","pid":2,"image":"/usr/bin/chat"}],
                      "process_devices":{"1":{"multimedia":"\\\\?\\SWD#MMDEVAPI#spk#{e6327cad-dcec-4949-ae8a-991e976a79d2}"}}})");
  Platform platform = world.platform();
  // GoogleTest allows one stdout capture at a time, so each one is ended by GetCapturedStdout
  // before the next starts.
  testing::internal::CaptureStdout();
  EXPECT_EQ(run_tool_mode(ToolMode::Apps, platform, {"--apps"}), 0);
  // The sessions list music first, yet chat is expected first: the output order is not the session
  // order.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Chat (chat): system default\nMusic (music): Speakers\n");

  // A failed device listing must still give exit code 0 and print nothing to stdout.
  world.write(R"({"fail":{"list_endpoints":"no endpoints"}})");
  testing::internal::CaptureStdout();
  EXPECT_EQ(run_tool_mode(ToolMode::Apps, platform, {"--apps"}), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}
