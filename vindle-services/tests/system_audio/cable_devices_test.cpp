// Cable devices in the helper: the wait for a device's two endpoints on a fake clock, creating
// several with the defaults put back, and the operations that run the helper once.

#include "cable_rig.hpp"
#include "vindle_core/json_write.hpp"

using namespace vindle_test;
using namespace std::chrono_literals;
using vindle::Cable;

namespace {

// The device instance ROOT\MEDIA\0003 appears in this text in lower case and with "#" for each
// backslash. The wait has to bring the instance into that form before it can find its endpoints.
constexpr const char* DEVICE = "root#media#0003#{6994ad04}\\wave";

// Speaker and microphone carry the same topology text, and that text, not their names, ties them
// to one device.
EndpointScene both(const std::string& name, const std::string& topology = DEVICE) {
  return {{cable_endpoint("Speakers (" + name + ")", topology)}, {cable_endpoint("Microphone (" + name + ")", topology)}};
}
// Half of a pair: the speaker has appeared and the microphone has not, which must not be enough
// for a cable.
EndpointScene render_only(const std::string& name) { return {{cable_endpoint("Speakers (" + name + ")", DEVICE)}, {}}; }

// Each scene is what one look at the endpoints finds. The list may be shorter than the number of
// looks: a single scene serves the cases that take 40 or 60 pauses.
struct WaitCase {
  std::string what;
  std::vector<EndpointScene> scenes;
  std::size_t pauses;
  std::optional<std::string> playback;  // none: the wait fails
};

TEST(WaitForCableEndpoints, AttemptsAndPausesOnAFakeClock) {
  // Ten looks find the right device under an old name and the eleventh finds the new one, so ten
  // pauses are expected. Taking the old name at once would report a cable under a name that is
  // about to change.
  std::vector<EndpointScene> late_named(10, both("Auravindle Old"));
  late_named.push_back(both("Auravindle Desk"));
  // The pair is complete only at the third look, and then the microphone is gone again. The wait
  // has to remember that pair, because the last look alone would fail.
  std::vector<EndpointScene> seen_then_gone{render_only("x"), render_only("x"), both("Auravindle Old")};
  seen_then_gone.push_back(render_only("Auravindle Old"));
  // At 200 ms a pause, an old name is accepted after 40 pauses, or 8 seconds, and the wait ends
  // after 60, or 12 seconds. The last case shows how loose the match is: the key ending in 0003 is
  // also found inside 00031.
  const std::vector<WaitCase> cases{
      {"named at once", {both("Auravindle Desk")}, 0, "Speakers (Auravindle Desk)"},
      {"named after ten attempts", late_named, 10, "Speakers (Auravindle Desk)"},
      {"an older name is taken from attempt 40", {both("Auravindle Old")}, 40, "Speakers (Auravindle Old)"},
      {"only the speaker", {render_only("Auravindle Desk")}, 60, std::nullopt},
      {"nothing at all", {EndpointScene{}}, 60, std::nullopt},
      {"a pair seen once is used at the end", seen_then_gone, 60, "Speakers (Auravindle Old)"},
      {"the key is a substring", {both("Auravindle Desk", "root#media#00031#x")}, 0, "Speakers (Auravindle Desk)"},
  };
  for (const WaitCase& c : cases) {
    CableRig rig("{}");
    SceneEndpoints scenes(c.scenes);
    // Only the endpoints and the sleeper are replaced by scripted ones. The sleeper records each
    // pause instead of waiting, so the 12-second cases finish at once.
    CableSystem cables({scenes, rig.defaults, *rig.seams.cable_devices, rig.helper, *rig.seams.cable_driver, rig.sleeper,
                        rig.seams.system});
    const auto cable = cables.wait_for_cable_endpoints("ROOT\\MEDIA\\0003", "Desk");
    EXPECT_EQ(rig.sleeper.pauses.size(), c.pauses) << c.what;
    EXPECT_TRUE(std::all_of(rig.sleeper.pauses.begin(), rig.sleeper.pauses.end(), [](auto p) { return p == 200ms; }));
    if (!c.playback) {
      ASSERT_FALSE(cable) << c.what;
      EXPECT_EQ(cable.error(), "the cable was created but its speaker and microphone did not appear");
      continue;
    }
    ASSERT_TRUE(cable) << c.what << ": " << cable.error();
    // The cable keeps the name that was asked for even when its endpoints still show the old one,
    // as in the case that gives "Speakers (Auravindle Old)".
    EXPECT_EQ(cable.value().name, "Desk");
    EXPECT_EQ(cable.value().playback, *c.playback) << c.what;
    EXPECT_EQ(cable.value().instance, "ROOT\\MEDIA\\0003");
  }
}

// Fails for one device name; every new device takes the playback default, as some drivers make it.
class GrabbingStore final : public vindle::CableDeviceStore {
 public:
  // The rig is held by reference and must outlive the store. The failing name is compared with the
  // full device name, prefix included.
  GrabbingStore(CableRig& rig, std::string failing) : rig_(rig), failing_(std::move(failing)) {}
  vindle::DeviceCreation create_device(const std::string& name) override {
    // The name is noted before the failure check, so the list holds every attempt and the test can
    // tell a failed device from one never tried.
    names.push_back(name);
    if (name == failing_) return {{}, "The device is not ready."};
    auto created = rig_.seams.cable_devices->create_device(name);
    // "ROOT\MEDIA\" is 11 characters long, so ROOT\MEDIA\0001 gives "cable-0001-playback". The
    // creation has to succeed here: substr throws if the instance is shorter than that.
    const std::string id = "cable-" + created.instance.substr(11) + "-playback";
    rig_.change([&](Json& world) {
      for (const char* role : {"console", "multimedia", "communications"}) world["defaults"]["playback"][role] = id;
    });
    return created;
  }
  vindle_core::Result<void> set_device_name(const std::string&, const std::string&) override { return {}; }
  vindle_core::Result<void> remove_device(const std::string&) override { return {}; }
  vindle_core::Result<void> keep_across_restarts() override { return {}; }
  vindle_core::Result<void> stop_keeping_across_restarts() override { return {}; }
  std::vector<std::string> names;

 private:
  CableRig& rig_;
  std::string failing_;
};

// By the time B fails, A has already taken all three playback defaults. The defaults must
// therefore be put back on the failure path too, or the user's sound would stay on the new cable.
TEST(CreateCableDevices, SecondOfThreeFailsAndTheDefaultsComeBack) {
  CableRig rig(R"({"driver":{"installed":true,"test_mode":true},"playback_devices":[{"id":"spk","name":"Speakers"}],
                   "defaults":{"playback":{"console":"spk","multimedia":"spk","communications":"spk"}}})");
  GrabbingStore store(rig, "Auravindle B");
  CableSystem cables(
      {*rig.seams.endpoints, rig.defaults, store, rig.helper, *rig.seams.cable_driver, rig.sleeper, rig.seams.system});
  const auto made = cables.create_cable_devices({"A", "B", "C"});
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error(), "The device is not ready.");
  EXPECT_EQ(store.names, (std::vector<std::string>{"Auravindle A", "Auravindle B"}));  // C never tried
  // The single pause is the 500 ms one. No 200 ms pause shows up, so A's endpoints were found at
  // the first look.
  EXPECT_EQ(rig.sleeper.pauses, std::vector<std::chrono::milliseconds>{500ms});
  EXPECT_EQ(rig.read()["defaults"]["playback"], json_of(R"({"console":"spk","multimedia":"spk","communications":"spk"})"));
  ASSERT_EQ(cables.list_cables().size(), 1u);  // A stays
  EXPECT_EQ(cables.list_cables()[0].name, "A");

  // No names: nothing is looked at, nothing waited for.
  rig.sleeper.pauses.clear();
  ASSERT_TRUE(cables.create_cable_devices({}));
  EXPECT_TRUE(rig.sleeper.pauses.empty());
}

// A name is no key: asking twice makes two devices, told apart by their instance. A name that
// already has the prefix doesn't get it again, so the third cable's speaker is named just like the
// first one's.
TEST(CreateCableDevices, TheSameNameTwiceAndAPrefixedName) {
  CableRig rig(READY_DRIVER);
  const auto made = rig.cables.create_cable_devices({"Desktop", "Desktop", "Auravindle Desktop"});
  ASSERT_TRUE(made) << made.error();
  ASSERT_EQ(made.value().size(), 3u);
  EXPECT_EQ(made.value()[0].instance, "ROOT\\MEDIA\\0001");
  EXPECT_EQ(made.value()[1].instance, "ROOT\\MEDIA\\0002");
  EXPECT_EQ(made.value()[2].name, "Auravindle Desktop");
  EXPECT_EQ(made.value()[2].playback, "Speakers (Auravindle Desktop)");
}

TEST(CreateCableDevices, ADriverThatRefusesTheDevice) {
  CableRig rig(R"({"driver":{"installed":false,"test_mode":true}})");
  const auto made = rig.cables.create_cable_devices({"Desk"});
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error(), "the Auravindle cable driver is not installed or not allowed (The driver selected for this "
                          "device does not support this operation.)");
  // The refused device leaves no half-made entry behind, so a later attempt starts clean.
  EXPECT_TRUE(rig.read()["cable_devices"].empty());
}

// The helper's answer is an object with either "ok" or "error". Cables are sent as a list even
// when there is just one.
std::string cable_answer(const std::vector<Cable>& cables) { return R"({"ok":)" + vindle_core::to_json_text(cables) + "}"; }

TEST(EnsureCables, ExistingCablesAreReusedWithoutTheHelper) {
  CableRig rig(READY_DRIVER);
  ASSERT_TRUE(rig.cables.create_cable_devices({"Desktop", "Mic"}));
  // With the driver gone, any check of it would fail the call. Success shows that it is looked at
  // only when a cable is missing.
  rig.change([](Json& world) { world["driver"]["installed"] = false; });  // not looked at
  // Case and the space at the end don't count in the match. The answers follow the order of the
  // request, not of creation, and carry the names of the existing cables.
  const auto cables = rig.cables.ensure_cables({"mic", "Desktop "});
  ASSERT_TRUE(cables) << cables.error();
  ASSERT_EQ(cables.value().size(), 2u);
  EXPECT_EQ(cables.value()[0].name, "Mic");
  EXPECT_EQ(cables.value()[1].name, "Desktop");
  EXPECT_TRUE(rig.cables.ensure_cables({}).value().empty());
  EXPECT_TRUE(rig.helper.runs.empty());
}

TEST(EnsureCables, MissingNamesGoToOneHelperRunInRequestOrder) {
  CableRig rig(READY_DRIVER);
  ASSERT_TRUE(rig.cables.create_cable_devices({"Desktop"}));
  const Cable made{"Desktop", "Speakers (Auravindle Desktop)", "Microphone (Auravindle Desktop)", "ROOT\\MEDIA\\0009"};
  rig.helper.answers = {cable_answer({made})};
  // One existing cable can serve only one of the two requests. The second "Desktop" counts as
  // missing and is the only name sent to the helper.
  const auto cables = rig.cables.ensure_cables({"Desktop", "Desktop"});
  ASSERT_TRUE(cables) << cables.error();
  ASSERT_EQ(rig.helper.runs.size(), 1u);
  const auto& run = rig.helper.runs[0];
  // The last argument, the one after "--out", is left out of the comparison; the rest must match
  // exactly.
  EXPECT_EQ(std::vector<std::string>(run.begin(), run.end() - 1),
            (std::vector<std::string>{"--cable", "create", "Desktop", "--out"}));
  EXPECT_EQ(cables.value()[0].instance, "ROOT\\MEDIA\\0001");  // the existing one first
  EXPECT_EQ(cables.value()[1].instance, "ROOT\\MEDIA\\0009");
}

TEST(EnsureCables, NamesMatchThroughTheirDeviceNames) {
  CableRig rig(READY_DRIVER);
  ASSERT_TRUE(rig.cables.create_cable_devices({"Auravindle Game", "Game voice"}));
  // Both sides are compared in the form their device names take: "Game (voice)" loses its
  // parentheses and finds "Game voice", and "Auravindle Game" answers to plain "Game".
  const auto cables = rig.cables.ensure_cables({"Game (voice)", "Game"});
  ASSERT_TRUE(cables) << cables.error();
  EXPECT_EQ(cables.value()[0].name, "Game voice");
  EXPECT_EQ(cables.value()[1].name, "Game");
  EXPECT_TRUE(rig.helper.runs.empty());
}

struct EnsureFailure {
  std::string world;
  std::optional<std::string> answer;  // what the helper writes
  std::string error;
  std::size_t runs;
};

TEST(EnsureCables, RefusalsAndBadAnswers) {
  const Cable one{"A", "Speakers (Auravindle A)", "Microphone (Auravindle A)", "ROOT\\MEDIA\\0001"};
  // The driver is checked before the helper runs, and a missing driver is reported ahead of test
  // mode when both are wrong. After a run, one cable for two names is an error, so callers never
  // get a shorter list than they asked for.
  const std::vector<EnsureFailure> cases{
      {R"({"driver":{"installed":false,"test_mode":false}})", std::nullopt, "the Auravindle cable driver is not installed", 0},
      {R"({"driver":{"installed":true,"test_mode":false}})", std::nullopt,
       "Windows can't load the Auravindle cable driver: test mode is off", 0},
      {READY_DRIVER, cable_answer({one}), "a cable was not created", 1},
      {READY_DRIVER, R"({"ok":{"name":"A"}})", "invalid type: map, expected a sequence", 1},
      {READY_DRIVER, R"({"error":"the device is busy"})", "the device is busy", 1},
      {READY_DRIVER, std::nullopt, "the cable helper did not report back", 1},
  };
  for (const EnsureFailure& c : cases) {
    CableRig rig(c.world);
    rig.helper.answers = {c.answer};
    const auto cables = rig.cables.ensure_cables({"A", "B"});
    ASSERT_FALSE(cables) << c.error;
    EXPECT_EQ(cables.error(), c.error);
    EXPECT_EQ(rig.helper.runs.size(), c.runs) << c.error;
  }
}

TEST(CableOperations, RenameRemoveAndInstallDriverAnswers) {
  CableRig rig(READY_DRIVER);
  const Cable renamed{"Game", "Speakers (Auravindle Game)", "Microphone (Auravindle Game)", "ROOT\\MEDIA\\0001"};
  // The answers are used up in the order of the calls below, one per run, so adding or moving a
  // call means moving its answer too.
  rig.helper.answers = {R"({"ok":[]})", R"({"ok":5})", cable_answer({renamed}), R"({"ok":null})",
                        R"({"error":"ROOT\\AUDIO\\1 is not an Auravindle cable"})", cable_answer({renamed, renamed})};
  // An "ok" with an empty list is still a failure, since a rename has to give back the cable it
  // changed. Removal has nothing to return and accepts null.
  EXPECT_EQ(rig.cables.rename_cable_via_helper("ROOT\\MEDIA\\0001", "Game").error(), "the cable was not renamed");
  EXPECT_EQ(rig.cables.rename_cable_via_helper("ROOT\\MEDIA\\0001", "Game").error(),
            "invalid type: integer `5`, expected a sequence");
  EXPECT_EQ(vindle_core::to_json_text(rig.cables.rename_cable_via_helper("ROOT\\MEDIA\\0001", "Game").value()),
            vindle_core::to_json_text(renamed));
  EXPECT_TRUE(rig.cables.remove_cables_via_helper({"ROOT\\MEDIA\\0001"}));
  EXPECT_EQ(rig.cables.remove_cables_via_helper({"ROOT\\AUDIO\\1"}).error(), "ROOT\\AUDIO\\1 is not an Auravindle cable");
  EXPECT_EQ(rig.cables.install_driver_via_helper("/opt/auravindle/driver/SimpleAudioSample.inf", {"A", "B"}).value().size(), 2u);
  ASSERT_EQ(rig.helper.runs.size(), 6u);
  EXPECT_EQ(rig.helper.runs[2][1], "rename");
  // The driver file comes before the cable names, so a single run can install the driver and
  // create the cables.
  EXPECT_EQ(std::vector<std::string>(rig.helper.runs[5].begin(), rig.helper.runs[5].end() - 1),
            (std::vector<std::string>{"--cable", "install-driver", "/opt/auravindle/driver/SimpleAudioSample.inf", "A", "B", "--out"}));
}

}  // namespace
