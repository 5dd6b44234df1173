// Default devices over the simulated machine: set, remembered in previous-defaults.json with its
// exact bytes, restored, reported, and snapshots.

#include "sim/sim_backends.hpp"
#include "sim_audio.hpp"
#include "system_audio/default_devices.hpp"

using namespace vindle_test;
using vindle::system_audio::DefaultDevices;
using vindle::system_audio::DefaultSnapshot;

namespace {

// Both helpers below use this key inside the world's settings_files member, so the file a test
// seeds is the same one it later checks.
constexpr const char* FILE_NAME = "previous-defaults.json";

// Speakers are the default for every role; a cable and a headset are there too.
constexpr const char* MACHINE = R"json({
  "playback_devices":[{"id":"spk","name":"Speakers"},{"id":"cab","name":"Speakers (Auravindle Desktop)"},
                      {"id":"hs","name":"Headset"}],
  "recording_devices":[{"id":"mic","name":"Microphone"},{"id":"cabmic","name":"Microphone (Auravindle Mic)"}],
  "defaults":{"playback":{"console":"spk","multimedia":"spk","communications":"hs"},
              "recording":{"console":"mic","multimedia":"mic","communications":"mic"}}})json";

// Gives nullopt when the file does not exist, so a test can tell "nothing was ever stored" from
// the "{}" that is left once the remembered defaults are used up.
std::optional<std::string> saved_file(const SimAudio& sim) {
  // Copied out because read() hands back a temporary. A world without settings_files yields null
  // here, and contains() is false on null, so that case ends in nullopt too.
  const Json files = sim.read()["settings_files"];
  if (!files.contains(FILE_NAME)) return std::nullopt;
  return files[FILE_NAME].get<std::string>();
}

// The merge swaps whole top-level members, so settings_files holds just this one file afterwards.
// The bytes go in unchecked, which lets tests plant malformed text.
void put_saved_file(SimAudio& sim, const std::string& bytes) {
  sim.merge(Json{{"settings_files", {{FILE_NAME, bytes}}}}.dump());
}

// Reads the world again on each call, so it shows the state after the latest action and must be
// called anew after every change.
Json playback_defaults(const SimAudio& sim) { return sim.read()["defaults"]["playback"]; }

}  // namespace

TEST(DefaultDevices, FirstChangeRemembersTheUsersDefaultsAndRestoreBringsThemBack) {
  SimAudio sim(MACHINE);
  ASSERT_TRUE(sim.audio().set_default_device(DataFlow::Playback, "Speakers (Auravindle Desktop)"));
  // One call moves all three roles, including communications, which was on another device (hs)
  // than the other two.
  EXPECT_EQ(playback_defaults(sim), json_of(R"({"console":"cab","multimedia":"cab","communications":"cab"})"));
  // The bytes are fixed: two-space indentation, keys in alphabetical order (communications before
  // console, unlike in MACHINE) and no newline at the end. Device ids are stored, not names.
  const std::string remembered =
      "{\n"
      "  \"playback\": {\n"
      "    \"communications\": \"hs\",\n"
      "    \"console\": \"spk\",\n"
      "    \"multimedia\": \"spk\"\n"
      "  }\n"
      "}";
  EXPECT_EQ(saved_file(sim), remembered);

  // Later changes keep what was remembered.
  ASSERT_TRUE(sim.audio().set_default_device(DataFlow::Playback, "Headset"));
  EXPECT_EQ(saved_file(sim), remembered);
  EXPECT_EQ(vindle_core::to_json_text(sim.audio().read_default_status()),
            R"({"playback":"Headset","recording":"Microphone","saved_playback":true,"saved_recording":false})");
  // By now the default is the headset, which is not one of the program's devices and so could be
  // remembered. The stored section still wins, because a flow that already has one is not written
  // again; otherwise the speakers would be lost.
  ASSERT_TRUE(sim.audio().set_default_device(DataFlow::Playback, "Speakers (Auravindle Desktop)"));
  EXPECT_EQ(saved_file(sim), remembered);

  // Every role is on the cable at this point, so each gets its own remembered device back: hs for
  // communications, spk for the other two.
  ASSERT_TRUE(sim.audio().restore_default_device(DataFlow::Playback));
  EXPECT_EQ(playback_defaults(sim), json_of(R"({"console":"spk","multimedia":"spk","communications":"hs"})"));
  // The restored flow's section is removed but the file itself stays, as an empty object.
  EXPECT_EQ(saved_file(sim), "{}");
}

TEST(DefaultDevices, TheProgramsOwnDevicesAreNeverRemembered) {
  SimAudio sim(MACHINE);
  // The merge replaces the whole defaults member, so playback communications and all recording
  // roles have no default here. Console and multimedia are on the program's cable, which leaves no
  // role worth remembering.
  sim.merge(R"({"defaults":{"playback":{"console":"cab","multimedia":"cab"},"recording":{}}})");
  ASSERT_TRUE(sim.audio().set_default_device(DataFlow::Playback, "Headset"));
  EXPECT_EQ(saved_file(sim), std::nullopt);  // no role qualified: nothing stored
  // With nothing stored, a restore succeeds and changes nothing, so the headset set just before
  // stays.
  ASSERT_TRUE(sim.audio().restore_default_device(DataFlow::Playback));
  EXPECT_EQ(playback_defaults(sim)["console"], "hs");

  // Only the roles whose default is a device of the user's are remembered.
  sim.merge(R"({"defaults":{"playback":{"console":"cab","multimedia":"spk","communications":"gone"}}})");
  // Since the first change stored nothing, this one may still remember. Console is on the
  // program's cable and is left out, "gone" matches no listed device and is left out, and
  // multimedia on spk is the one entry written.
  ASSERT_TRUE(sim.audio().set_default_device(DataFlow::Playback, "Headset"));
  EXPECT_EQ(saved_file(sim), "{\n  \"playback\": {\n    \"multimedia\": \"spk\"\n  }\n}");
}

TEST(DefaultDevices, RestoreSkipsUnpluggedDevicesAndLeavesOtherMembersAlone) {
  SimAudio sim(MACHINE);
  // Four kinds of entry are mixed: usb is not among the machine's devices, spk is, "extra" is not
  // a role, and "other" is not a flow.
  put_saved_file(sim, R"({"playback":{"console":"usb","multimedia":"spk","extra":"x"},"other":{"k":"v"}})");
  sim.merge(R"({"defaults":{"playback":{"console":"cab","multimedia":"cab","communications":"cab"}}})");
  ASSERT_TRUE(sim.audio().restore_default_device(DataFlow::Playback));
  // Console keeps the cable because usb is absent, multimedia goes back to spk, and communications
  // keeps the cable because nothing was remembered for it.
  EXPECT_EQ(playback_defaults(sim), json_of(R"({"console":"cab","multimedia":"spk","communications":"cab"})"));
  // The playback section goes as a whole, including the usb entry that could not be applied, while
  // the unrelated member survives the rewrite.
  EXPECT_EQ(saved_file(sim), "{\n  \"other\": {\n    \"k\": \"v\"\n  }\n}");

  // Nothing remembered for the flow: success, and the file is not touched.
  ASSERT_TRUE(sim.audio().restore_default_device(DataFlow::Recording));
  EXPECT_EQ(saved_file(sim), "{\n  \"other\": {\n    \"k\": \"v\"\n  }\n}");
}

TEST(DefaultDevices, RestoreLeavesEveryRoleTheUserMovedAwayFromTheProgramsDevice) {
  // Per role: the default now, and the default after the restore.
  struct Case {
    const char* now;
    const char* after;
  };
  const Case cases[] = {
      {"cab", "spk"},  // still the program's device: the remembered one comes back
      {"hs", "hs"},    // the user chose the headset since: it stays
      {"spk", "spk"},  // the user went back to the speakers themselves
  };
  for (const Case& c : cases) {
    SimAudio sim(MACHINE);
    put_saved_file(sim, R"({"playback":{"console":"spk","multimedia":"spk","communications":"spk"}})");
    // All three roles get the same device, so checking two of them is enough to show that the rule
    // holds per role. The recording defaults vanish with this merge, which does not matter to a
    // playback restore.
    sim.merge(Json{{"defaults", {{"playback", {{"console", c.now}, {"multimedia", c.now}, {"communications", c.now}}}}}}
                  .dump());
    ASSERT_TRUE(sim.audio().restore_default_device(DataFlow::Playback)) << c.now;
    EXPECT_EQ(playback_defaults(sim)["console"], c.after) << c.now;
    EXPECT_EQ(playback_defaults(sim)["communications"], c.after) << c.now;
    // Either way the memory is spent: a later change remembers the user's device of then.
    EXPECT_EQ(saved_file(sim), "{}") << c.now;
  }
}

TEST(DefaultDevices, AFailedRestoreKeepsTheRememberedDefaults) {
  SimAudio sim(MACHINE);
  const std::string remembered = R"({"playback":{"console":"spk"}})";
  put_saved_file(sim, remembered);
  // The fail member maps an operation to the error text it gives. Console is put on the cable
  // because a role on another device would be left alone, and the setter would not be reached.
  sim.merge(R"({"defaults":{"playback":{"console":"cab"}},"fail":{"set_default":"Access is denied."}})");
  EXPECT_EQ(error_of(sim.audio().restore_default_device(DataFlow::Playback)), "Access is denied.");
  EXPECT_EQ(saved_file(sim), remembered);
  // The same failure seen through the call that returns an exit code: 1 when a restore fails, 0 at
  // the end of this test when it works.
  EXPECT_EQ(sim.audio().restore_saved_defaults(), 1);

  // Replacing fail also clears the earlier set_default failure, so each step below has just one
  // cause. A restore passes the system's text on as it is, while a change wraps it in a sentence
  // of its own.
  sim.merge(R"({"fail":{"open_default_setter":"Class not registered"}})");
  EXPECT_EQ(error_of(sim.audio().restore_default_device(DataFlow::Playback)), "Class not registered");
  EXPECT_EQ(error_of(sim.audio().set_default_device(DataFlow::Playback, "Headset")),
            "the sound server does not allow changing the default device (Class not registered)");
  sim.merge(R"({"fail":{"list_endpoints":"The device is not ready."}})");
  EXPECT_EQ(error_of(sim.audio().restore_default_device(DataFlow::Playback)), "The device is not ready.");
  EXPECT_EQ(saved_file(sim), remembered);

  // The memory survived three kinds of failure, so once the cause is gone the same file can be
  // restored and used up.
  sim.merge(R"({"fail":{}})");
  EXPECT_EQ(sim.audio().restore_saved_defaults(), 0);
  EXPECT_EQ(saved_file(sim), "{}");
}

TEST(DefaultDevices, AFailedStoreChangesNoDefault) {
  SimAudio sim(MACHINE);
  // The defaults are stored before any device is changed. If the order were reversed, a failed
  // write would leave the new default in place with no record of the old one.
  sim.merge(R"json({"fail":{"write_settings_file":"Permission denied (os error 13)"}})json");
  EXPECT_EQ(error_of(sim.audio().set_default_device(DataFlow::Playback, "Headset")), "Permission denied (os error 13)");
  EXPECT_EQ(playback_defaults(sim)["console"], "spk");
}

TEST(DefaultDevices, NamesMustMatchExactly) {
  SimAudio sim(MACHINE);
  EXPECT_EQ(error_of(sim.audio().set_default_device(DataFlow::Playback, "headset")), "no sound device named headset");
  // The name exists, but as a playback device; the search covers just the flow that was asked for.
  EXPECT_EQ(error_of(sim.audio().set_default_device(DataFlow::Recording, "Headset")), "no sound device named Headset");
}

TEST(DefaultDevices, ABrokenFileReadsAsEmptyAndIsReplaced) {
  using vindle::system_audio::parse_saved_defaults;
  // In order: cut-off text, a root that is not an object, an empty file, a role that is not a
  // string, a flow that is not an object, and a byte that is not valid UTF-8. Each must give an
  // empty result and not an exception.
  for (const std::string& broken : {std::string("{\"playback\":"), std::string("[1,2]"), std::string(""),
                                    std::string(R"({"playback":{"console":5}})"), std::string(R"({"playback":"spk"})"),
                                    std::string("{\"playback\":{\"console\":\"\xff\"}}")}) {
    EXPECT_TRUE(parse_saved_defaults(broken).empty()) << broken;
  }
  SimAudio sim(MACHINE);
  // One bad value discards the whole file: the recording section is well formed, yet it does not
  // count as saved, and it is gone after the next store.
  put_saved_file(sim, R"({"playback":{"console":5},"recording":{"console":"mic"}})");
  EXPECT_FALSE(sim.audio().read_default_status().saved_recording);
  ASSERT_TRUE(sim.audio().set_default_device(DataFlow::Playback, "Headset"));
  EXPECT_EQ(json_of(*saved_file(sim)), json_of(R"({"playback":{"communications":"hs","console":"spk","multimedia":"spk"}})"));
}

TEST(DefaultDevices, StatusCountsAnEmptyMemberAsSaved) {
  SimAudio sim(MACHINE);
  // The status looks at whether the flow has a section, not at what is in it, so an empty object
  // is enough for saved_recording.
  put_saved_file(sim, R"({"recording":{}})");
  EXPECT_EQ(vindle_core::to_json_text(sim.audio().read_default_status()),
            R"({"playback":"Speakers","recording":"Microphone","saved_playback":false,"saved_recording":true})");
  // A default whose name cannot be read, and a missing one.
  sim.merge(R"({"playback_devices":[{"id":"spk","name":null}],"recording_devices":[]})");
  EXPECT_EQ(vindle_core::to_json_text(sim.audio().read_default_status()),
            R"({"playback":null,"recording":null,"saved_playback":false,"saved_recording":true})");
}

TEST(DefaultDevices, PrintedDefaults) {
  SimAudio sim(MACHINE);
  // The recording defaults still hold the id mic, but no such device is listed, so all three
  // recording roles print as (none).
  sim.merge(R"({"recording_devices":[]})");
  testing::internal::CaptureStdout();
  EXPECT_EQ(sim.audio().print_defaults(), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "playback console: Speakers\n"
            "playback multimedia: Speakers\n"
            "playback communications: Headset\n"
            "recording console: (none)\n"
            "recording multimedia: (none)\n"
            "recording communications: (none)\n");
}

TEST(DefaultSnapshots, OnlyMovedPositionsAreSetBack) {
  SimAudio sim(MACHINE);
  sim.merge(R"({"defaults":{"playback":{"console":"spk","multimedia":"spk"},
                            "recording":{"console":"mic","multimedia":"mic","communications":"mic"}}})");
  // The elevated helper's shared logic runs over the same seams.
  auto seams = vindle::sim::make_sim_audio_seams(std::make_shared<vindle::sim::SimWorld>(sim.world.folder));
  // The second SimWorld works on the same folder as sim, so merges made through sim are seen by
  // this object, and its changes are seen by sim.read().
  DefaultDevices defaults(*seams.endpoints, *seams.settings, seams.system);
  const DefaultSnapshot before = defaults.snapshot_default_ids();
  // Position 2 is playback communications, the one role that the world above leaves without a
  // default.
  EXPECT_EQ(before[2], std::nullopt);
  // A new device took over the multimedia role and the empty communications role.
  sim.merge(R"({"defaults":{"playback":{"console":"spk","multimedia":"cab","communications":"cab"},
                            "recording":{"console":"cabmic","multimedia":"mic","communications":"mic"}}})");
  // Multimedia goes from cab to spk and recording console from cabmic to mic. Playback
  // communications keeps cab, because the snapshot holds no id that could be set there.
  ASSERT_TRUE(defaults.restore_default_ids(before));
  EXPECT_EQ(sim.read()["defaults"], json_of(R"({"playback":{"console":"spk","multimedia":"spk","communications":"cab"},
                                               "recording":{"console":"mic","multimedia":"mic","communications":"mic"}})"));
  // Nothing moved: no setter is opened, so its failure cannot show.
  sim.merge(R"({"fail":{"open_default_setter":"Class not registered"}})");
  EXPECT_TRUE(defaults.restore_default_ids(defaults.snapshot_default_ids()));
}

TEST(HandingBack, AtQuitTheUsersDevicesComeBackAndTheNextStartTakesThemAgain) {
  SimAudio sim(MACHINE);
  // Both flows are moved to the program's devices first, since handing back applies to a flow that
  // is on one of them and has a remembered device.
  ASSERT_TRUE(sim.audio().set_default_device(DataFlow::Playback, "Speakers (Auravindle Desktop)"));
  ASSERT_TRUE(sim.audio().set_default_device(DataFlow::Recording, "Microphone (Auravindle Mic)"));
  const auto remembered = saved_file(sim);

  const vindle::HandedBack back = sim.audio().hand_back_defaults();
  EXPECT_EQ(back.playback, "Speakers");
  EXPECT_EQ(back.recording, "Microphone");
  EXPECT_EQ(playback_defaults(sim), json_of(R"({"console":"spk","multimedia":"spk","communications":"hs"})"));
  EXPECT_EQ(sim.read()["defaults"]["recording"]["console"], "mic");
  // The remembered sections are used up and replaced by a note of the cable ids to take again.
  // That note does not count as saved defaults in the status below.
  EXPECT_EQ(json_of(*saved_file(sim)), json_of(R"({"handed_back":{"playback":"cab","recording":"cabmic"}})"));
  EXPECT_EQ(vindle_core::to_json_text(sim.audio().read_default_status()),
            R"({"playback":"Speakers","recording":"Microphone","saved_playback":false,"saved_recording":false})");

  EXPECT_TRUE(sim.audio().take_back_defaults());
  EXPECT_EQ(playback_defaults(sim), json_of(R"({"console":"cab","multimedia":"cab","communications":"cab"})"));
  EXPECT_EQ(sim.read()["defaults"]["recording"]["console"], "cabmic");
  // Taking back goes through the same remembering as a first change, so the file ends up with the
  // same bytes as before the quit.
  EXPECT_EQ(saved_file(sim), remembered);  // the user's devices are remembered again; the note is gone
  // The note was consumed by the first call, so a second one finds nothing to take.
  EXPECT_FALSE(sim.audio().take_back_defaults());
}

TEST(HandingBack, WhatTheUserChoseOrWhatCannotGoBackStaysAndIsNotTakenAgain) {
  struct Case {
    const char* name;
    const char* saved;          // previous-defaults.json before the quit
    const char* playback_now;   // the console default at quit
    const char* playback_after;
  };
  const Case cases[] = {
      {"the user chose the headset", R"({"playback":{"console":"spk"}})", "hs", "hs"},
      {"nothing was remembered", "{}", "cab", "cab"},
      {"the remembered device is unplugged", R"({"playback":{"console":"usb"}})", "cab", "cab"},
  };
  for (const Case& c : cases) {
    SimAudio sim(MACHINE);
    put_saved_file(sim, c.saved);
    // This merge leaves playback console as the sole role with a default, so each case turns on
    // that one device and the saved file.
    sim.merge(Json{{"defaults", {{"playback", {{"console", c.playback_now}}}}}}.dump());
    const vindle::HandedBack back = sim.audio().hand_back_defaults();
    EXPECT_EQ(back.playback, std::nullopt) << c.name;
    EXPECT_EQ(back.recording, std::nullopt) << c.name;  // the microphone was the user's all along
    EXPECT_EQ(playback_defaults(sim)["console"], c.playback_after) << c.name;
    // No note is written for a flow that was not handed back. With one, the next start would move
    // the user to the cable without a quit having moved them away.
    EXPECT_FALSE(json_of(*saved_file(sim)).contains("handed_back")) << c.name;
    EXPECT_FALSE(sim.audio().take_back_defaults()) << c.name;
    EXPECT_EQ(playback_defaults(sim)["console"], c.playback_after) << c.name;
  }
}

TEST(HandingBack, ADeviceGoneSinceIsNotTakenAndTheNoteGoes) {
  SimAudio sim(MACHINE);
  put_saved_file(sim, R"({"handed_back":{"playback":"gone-cable","recording":"cabmic"}})");
  // One device that can be taken is enough for true: gone-cable is not listed and is skipped,
  // while the recording flow moves to cabmic.
  EXPECT_TRUE(sim.audio().take_back_defaults());
  EXPECT_EQ(playback_defaults(sim)["console"], "spk");
  EXPECT_EQ(sim.read()["defaults"]["recording"]["console"], "cabmic");
  // Only the flow that really changed gets a remembered section, and the note is dropped for both,
  // including the device that was not found.
  EXPECT_EQ(json_of(*saved_file(sim)),
            json_of(R"({"recording":{"communications":"mic","console":"mic","multimedia":"mic"}})"));
}

TEST(HandingBack, RestoringTheSavedDefaultsForgetsWhatAQuitNotedToTakeAgain) {
  SimAudio sim(MACHINE);
  put_saved_file(sim, R"({"handed_back":{"playback":"cab"},"other":{"k":"v"}})");
  // There is nothing to restore here, yet the note still has to go. If it stayed, the next start
  // would move playback to the cable after the user's defaults had been asked for.
  EXPECT_EQ(sim.audio().restore_saved_defaults(), 0);
  EXPECT_EQ(json_of(*saved_file(sim)), json_of(R"({"other":{"k":"v"}})"));
  EXPECT_FALSE(sim.audio().take_back_defaults());
  EXPECT_EQ(playback_defaults(sim)["console"], "spk");
}
