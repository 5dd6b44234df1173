// The set-up tool modes on the simulated machine: which cables get made, under how many helper
// runs, the defaults they take, the messages and the exit codes.

#include <fmt/format.h>

#include "sim_audio.hpp"

using namespace vindle_test;

namespace {

// A machine with speakers and a microphone as defaults, and these cables of the program.
std::string machine(const std::vector<std::string>& cable_names, std::string_view driver) {
  // The base has no cables; the loop below adds one entry to each of the three device lists per
  // name, so the lists stay in step.
  Json world = json_of(R"({"playback_devices":[{"id":"spk","name":"Speakers"}],
                           "recording_devices":[{"id":"mic","name":"Microphone"}],
                           "defaults":{"playback":{"console":"spk","multimedia":"spk","communications":"spk"},
                                       "recording":{"console":"mic","multimedia":"mic","communications":"mic"}},
                           "cable_devices":[]})");
  world["driver"] = json_of(driver);
  for (std::size_t i = 0; i < cable_names.size(); ++i) {
    // Numbers start at 1 and have four digits. For {"Desktop", "Mic"} this gives 0001 and 0002, so
    // the tests expect cable-0001-playback and cable-0002-capture as defaults.
    const std::string number = fmt::format("{:04}", i + 1);
    const std::string friendly = "Auravindle " + cable_names[i];
    // The playback and recording ends of one cable carry the same topology, which differs from
    // that of the other cables.
    const std::string topology = fmt::format("root#media#{}#wave", number);
    world["cable_devices"].push_back({{"number", number}, {"name", friendly}});
    world["playback_devices"].push_back(
        {{"id", "cable-" + number + "-playback"}, {"name", "Speakers (" + friendly + ")"}, {"topology", topology}});
    world["recording_devices"].push_back(
        {{"id", "cable-" + number + "-capture"}, {"name", "Microphone (" + friendly + ")"}, {"topology", topology}});
  }
  return world.dump();
}

// With the driver installed and test mode on, missing cables can be made without a driver install
// first.
constexpr const char* READY = R"({"installed":true,"test_mode":true})";

struct ToolRun {
  int exit_code;
  std::string err;
};

// Captures just what this one run writes to stderr. The code is kept in a variable because the run
// must be over before the captured text is fetched.
ToolRun install(SimAudio& sim) {
  testing::internal::CaptureStderr();
  const int code = sim.audio().install_system();
  return {code, testing::internal::GetCapturedStderr()};
}

std::vector<std::string> cable_names(const Json& world) {
  std::vector<std::string> names;
  for (const Json& device : world["cable_devices"]) names.push_back(device["name"]);
  return names;
}

TEST(InstallSystem, ExistingCablesBecomeTheDefaultsWithoutTheHelper) {
  // The driver is reported as missing and test mode as off, yet the run succeeds: with both cables
  // present, the driver state does not stop it.
  SimAudio sim(machine({"Desktop", "Mic"}, R"({"installed":false,"test_mode":false})"));
  const ToolRun run = install(sim);
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.err, "");
  const Json world = sim.read();
  EXPECT_TRUE(world["helper_runs"].empty());
  EXPECT_EQ(world["defaults"]["playback"]["multimedia"], "cable-0001-playback");
  EXPECT_EQ(world["defaults"]["recording"]["console"], "cable-0002-capture");
  EXPECT_TRUE(world["cables_kept"].get<bool>());
  const Json remembered = world["settings_files"]["previous-defaults.json"];
  // A second run finds the cables already set as defaults and must not overwrite the user's
  // devices in the file.
  EXPECT_EQ(install(sim).exit_code, 0);
  EXPECT_EQ(sim.read()["settings_files"]["previous-defaults.json"], remembered);
  EXPECT_NE(remembered.get<std::string>().find("\"spk\""), std::string::npos);
}

TEST(InstallSystem, DriverAndBothCablesUnderOnePrompt) {
  SimAudio sim(machine({}, R"({"installed":false,"test_mode":true})"));
  vindle_test::TempFolder app;
  std::filesystem::create_directories(std::filesystem::path(app.path()) / "driver");
  // The temporary stream closes at the end of the statement, so the file is complete before the
  // install looks for it.
  std::ofstream(std::filesystem::path(app.path()) / "driver" / "SimpleAudioSample.inf") << "[Version]\n";
  // Points the simulated program at the temporary folder, so the driver file is found in its
  // driver subfolder.
  sim.merge(Json{{"exe_dir", app.path()}}.dump());
  EXPECT_EQ(install(sim).exit_code, 0);
  const Json world = sim.read();
  // Driver and cables travel in one helper command. A run for each would mean more than one
  // prompt.
  ASSERT_EQ(world["helper_runs"].size(), 1u);
  const Json& run = world["helper_runs"][0];
  EXPECT_EQ(run[1], "install-driver");
  EXPECT_EQ(run[2], (std::filesystem::path(app.path()) / "driver" / "SimpleAudioSample.inf").string());
  EXPECT_EQ(run[3], "Desktop");
  EXPECT_EQ(run[4], "Mic");
  EXPECT_EQ(world["pnputil_runs"][0][0], "/add-driver");
  // The order matters as well as the names: Desktop is made first and gets number 0001, which the
  // default checked below relies on.
  EXPECT_EQ(cable_names(world), (std::vector<std::string>{"Auravindle Desktop", "Auravindle Mic"}));
  EXPECT_EQ(world["defaults"]["playback"]["console"], "cable-0001-playback");
}

struct RefusalCase {
  std::string driver;
  std::string message;
};

// A refusal is reported on stderr but is no failure of the set-up, so the exit code stays 0, no
// helper starts and the defaults are untouched.
TEST(InstallSystem, RefusedBeforeAnyPromptStillExitsWithZero) {
  const std::vector<RefusalCase> cases{
      {R"({"installed":false,"test_mode":false})",
       "Auravindle devices not created: the Auravindle cable driver is not installed\n"},
      {R"({"installed":true,"test_mode":false})",
       "Auravindle devices not created: Windows can't load the Auravindle cable driver: test mode is off\n"},
  };
  for (const RefusalCase& c : cases) {
    SimAudio sim(machine({}, c.driver));
    const ToolRun run = install(sim);
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.err, c.message);
    EXPECT_TRUE(sim.read()["helper_runs"].empty());
    EXPECT_EQ(sim.read()["defaults"]["playback"]["console"], "spk");
  }
}

TEST(InstallSystem, OnlyTheMissingCablesAreMade) {
  SimAudio mic_missing(machine({"Desktop"}, READY));
  EXPECT_EQ(install(mic_missing).exit_code, 0);
  ASSERT_EQ(mic_missing.read()["helper_runs"].size(), 1u);
  EXPECT_EQ(mic_missing.read()["helper_runs"][0][1], "create");
  EXPECT_EQ(mic_missing.read()["helper_runs"][0][2], "Mic");
  // The option directly after "Mic" shows that no second name was passed, so the existing Desktop
  // cable is not asked for again.
  EXPECT_EQ(mic_missing.read()["helper_runs"][0][3], "--out");

  // "Auravindle Desktop" is the Desktop cable.
  SimAudio prefixed(machine({"Auravindle Desktop", "Mic"}, READY));
  EXPECT_EQ(install(prefixed).exit_code, 0);
  EXPECT_TRUE(prefixed.read()["helper_runs"].empty());
  EXPECT_EQ(prefixed.read()["defaults"]["playback"]["console"], "cable-0001-playback");
  // "desktop" is not; but asking for Desktop reuses it (names ask for the same cable when their
  // device names are equal but for case), so afterwards Desktop is still missing.
  SimAudio lower(machine({"desktop", "Mic"}, READY));
  const ToolRun run = install(lower);
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.err, "Auravindle devices are missing after creation\n");
  EXPECT_TRUE(lower.read()["helper_runs"].empty());
  // With one cable still missing, the defaults are left alone, although the other cable exists.
  EXPECT_EQ(lower.read()["defaults"]["playback"]["console"], "spk");
}

TEST(InstallSystem, ADefaultThatCannotBeSetGivesOne) {
  SimAudio sim(machine({"Desktop", "Mic"}, READY));
  // Both cables exist, so the run gets as far as setting the defaults. Failing there gives exit
  // code 1, unlike the refusals above.
  sim.merge(R"({"fail":{"set_default":"Access is denied."}})");
  const ToolRun run = install(sim);
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.err, "could not set the default devices: Access is denied.\n");
}

TEST(UninstallSystem, DefaultsBackThenCablesAndPackageGone) {
  SimAudio sim(machine({"Desktop", "Mic"}, READY));
  // Installing first stores the user's devices, which the uninstall needs in order to bring them
  // back.
  ASSERT_EQ(install(sim).exit_code, 0);
  EXPECT_EQ(sim.audio().uninstall_system(), 0);
  const Json world = sim.read();
  EXPECT_EQ(world["defaults"]["playback"]["console"], "spk");
  EXPECT_EQ(world["defaults"]["recording"]["communications"], "mic");
  EXPECT_TRUE(world["cable_devices"].empty());
  EXPECT_FALSE(world["driver"]["installed"].get<bool>());
  EXPECT_FALSE(world["cables_kept"].get<bool>());
  // The install needed no helper, so this single run is the uninstall's. It removes both cables
  // and the driver package together, naming each cable by its number: 0001 and 0002.
  ASSERT_EQ(world["helper_runs"].size(), 1u);
  EXPECT_EQ(world["helper_runs"][0][1], "remove-driver");
  EXPECT_EQ(world["helper_runs"][0][2], "ROOT\\MEDIA\\0001");
  EXPECT_EQ(world["helper_runs"][0][3], "ROOT\\MEDIA\\0002");
}

TEST(UninstallSystem, NothingToDoAndThePackageAlone) {
  SimAudio empty(machine({}, R"({"installed":false,"test_mode":true})"));
  EXPECT_EQ(empty.audio().uninstall_system(), 0);
  EXPECT_TRUE(empty.read()["helper_runs"].empty());

  // An installed package without cables is still removed, with no device ids between the mode and
  // the output option.
  SimAudio package(machine({}, READY));
  EXPECT_EQ(package.audio().uninstall_system(), 0);
  ASSERT_EQ(package.read()["helper_runs"].size(), 1u);
  EXPECT_EQ(package.read()["helper_runs"][0].size(), 4u);  // --cable remove-driver --out path
  EXPECT_FALSE(package.read()["driver"]["installed"].get<bool>());
}

TEST(UninstallSystem, ADeclinedPromptLeavesTheCablesAfterTheDefaults) {
  SimAudio sim(machine({"Desktop", "Mic"}, READY));
  ASSERT_EQ(install(sim).exit_code, 0);
  // Set after the install, so the refusal affects the uninstall alone.
  sim.merge(R"({"admin_prompt":"decline"})");
  EXPECT_EQ(sim.audio().uninstall_system(), 1);
  const Json world = sim.read();
  // The defaults are restored before the prompt, so they are back even though the run ends with 1.
  // Cables and driver stay, since removing them needs the helper.
  EXPECT_EQ(world["defaults"]["playback"]["console"], "spk");
  EXPECT_EQ(world["cable_devices"].size(), 2u);
  EXPECT_TRUE(world["driver"]["installed"].get<bool>());
}

}  // namespace
