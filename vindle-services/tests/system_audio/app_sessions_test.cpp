// Per-app sessions over the simulated machine: naming, merging, ordering, the setters and the
// per-process device.

#include <unistd.h>

#include <cmath>
#include <map>

#include "sim_audio.hpp"
#include "system_audio/device_path.hpp"

using namespace vindle_test;

namespace {

// The device path of an endpoint as a JSON string.
std::string path_json(std::string_view id) { return Json(vindle::system_audio::device_interface_path(id)).dump(); }

// A second entry with the same process id would replace the first without a trace. Tests that
// check that a process is listed once therefore count the list itself and not this map.
std::map<std::uint32_t, AppSession> by_pid(const std::vector<AppSession>& apps) {
  std::map<std::uint32_t, AppSession> out;
  for (const AppSession& app : apps) out[app.pid] = app;
  return out;
}

// The order of the list is kept, so one comparison checks both the names and the sorting.
std::vector<std::string> names_of(const std::vector<AppSession>& apps) {
  std::vector<std::string> names;
  for (const AppSession& app : apps) names.push_back(app.name);
  return names;
}

}  // namespace

TEST(AppSessions, ImageNamesGiveExeDisplayNameAndMusicMark) {
  struct Case {
    const char* image;
    const char* exe;
    const char* name;
    bool music;
  };
  // Both kinds of path separator are understood, and the file name loses its ending before it is
  // looked up. MSEDGE becomes "Microsoft Edge", so the lookup ignores case, while firefox-esr is
  // no known name and only gets a capital first letter. The music mark is independent of that: vlc
  // has it with a plain capitalised name.
  const std::vector<Case> cases{
      {R"(C:\Users\me\AppData\Roaming\Spotify\Spotify.exe)", "Spotify", "Spotify", true},
      {R"(C:\Program Files\AmazonMusic.exe)", "AmazonMusic", "AmazonMusic", true},  // "amazon music" without its space
      {R"(C:\Tools\app.Exe)", "app.Exe", "App.Exe", false},  // only .exe and .EXE are cut
      {R"(C:\Program Files\Edge\MSEDGE.EXE)", "MSEDGE", "Microsoft Edge", false},
      {R"(C:\Zoom\bin\zoom.exe)", "zoom", "Zoom", false},
      {"/usr/bin/ßx", "ßx", "SSx", false},  // upper-casing may give more than one letter
      {"/usr/lib/firefox-esr/firefox-esr", "firefox-esr", "Firefox-esr", false},
      {"/usr/bin/steamwebhelper", "steamwebhelper", "Steam", false},
      {"/opt/x/Music.UI.exe", "Music.UI", "Music.UI", true},
      {"/usr/bin/vlc", "vlc", "Vlc", true},
  };
  Json sessions = Json::array();
  // Ids start at 1 because a session with process id 0 is left out of the list. Case i is
  // therefore found again under i + 1.
  for (std::size_t i = 0; i < cases.size(); ++i) {
    sessions.push_back({{"endpoint", "spk"}, {"pid", i + 1}, {"image", cases[i].image}});
  }
  SimAudio sim(Json{{"playback_devices", {{{"id", "spk"}, {"name", "Speakers"}}}}, {"sessions", sessions}}.dump());
  const auto apps = by_pid(value_of(sim.audio().list_app_sessions()));
  ASSERT_EQ(apps.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const AppSession& app = apps.at(i + 1);
    EXPECT_EQ(app.exe, cases[i].exe) << cases[i].image;
    EXPECT_EQ(app.name, cases[i].name) << cases[i].image;
    EXPECT_EQ(app.music, cases[i].music) << cases[i].image;
  }
}

TEST(AppSessions, TheDesktopsNameOfAProgramUnlessItIsAWellKnownOne) {
  struct Case {
    const char* image;
    const char* desktop_name;
    const char* name;
  };
  // Three sources are tried in order: the table of well-known programs, the name the desktop
  // gives, and the program file. Chrome keeps "Google Chrome" although the desktop says
  // "Chromium", and pw-cat falls through to the last step.
  const std::vector<Case> cases{
      {"/usr/bin/pacat", "paplay", "paplay"},
      {"/usr/bin/mpv", "mpv Media Player", "mpv Media Player"},
      {"/usr/bin/pw-cat", "", "Pw-cat"},  // none given: the program file's name
      {"/opt/google/chrome/chrome", "Chromium", "Google Chrome"},
  };
  Json sessions = Json::array();
  for (std::size_t i = 0; i < cases.size(); ++i) {
    sessions.push_back(
        {{"endpoint", "spk"}, {"pid", i + 1}, {"image", cases[i].image}, {"name", cases[i].desktop_name}});
  }
  SimAudio sim(Json{{"playback_devices", {{{"id", "spk"}, {"name", "Speakers"}}}}, {"sessions", sessions}}.dump());
  const auto apps = by_pid(value_of(sim.audio().list_app_sessions()));
  ASSERT_EQ(apps.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(apps.at(i + 1).name, cases[i].name) << cases[i].image;
  // Id 2 is mpv. Its shown name came from the desktop, so the music mark can't depend on that name
  // alone.
  EXPECT_TRUE(apps.at(2).music);  // still known by its program file
}

// A process counts as the program's own by its id or by its connection name. Process 42 has
// another id and another program file, so only the name gives it away.
TEST(AppSessions, TheProgramsOwnProcessesAreNoApps) {
  // 40 is this process; 42 another running copy of the program (a tool mode beside it), known
  // only by the name its connections give.
  SimAudio sim(R"({"own_pid":40,"playback_devices":[{"id":"spk","name":"Speakers"},{"id":"hs","name":"Headset"}],
                   "sessions":[{"endpoint":"spk","pid":40,"image":"/usr/bin/auravindle","name":"Auravindle"},
                               {"endpoint":"spk","pid":42,"image":"/opt/build/vindle-testhost","name":"Auravindle"},
                               {"endpoint":"spk","pid":41,"image":"/usr/bin/mpv"}]})");
  const auto apps = value_of(sim.audio().list_app_sessions());
  ASSERT_EQ(apps.size(), 1u);
  EXPECT_EQ(apps[0].pid, 41u);
  // Each setter has to refuse by itself, since a caller can pass an id that was never in the list.
  // Clearing the device with no name is refused as well, with the same sentence.
  for (std::uint32_t own : {40u, 42u}) {
    const std::string refusal =
        "process " + std::to_string(own) + " is Auravindle's own mixer, not an app: its sound is set in the mixer";
    EXPECT_EQ(error_of(sim.audio().set_process_volume(own, 0.5f)), refusal);
    EXPECT_EQ(error_of(sim.audio().set_process_mute(own, true)), refusal);
    EXPECT_EQ(error_of(sim.audio().set_process_device(own, std::string("Headset"))), refusal);
    EXPECT_EQ(error_of(sim.audio().set_process_device(own, std::nullopt)), refusal);
  }
  // The sessions were set up without volume or mute, so finding either key now would mean that a
  // refused call had still written something.
  const Json world = sim.read();
  for (const Json& session : world["sessions"]) EXPECT_FALSE(session.contains("volume") || session.contains("muted"));
  for (const char* own : {"40", "42"}) {
    // The defaults make a missing device table and a missing process both read as null, so the
    // check passes only if nothing was stored for that id.
    EXPECT_EQ(world.value("process_devices", Json::object()).value(own, Json()), Json()) << own;
  }
}

TEST(AppSessions, ASimulatedMachineWithoutAnOwnProcessListsEveryApp) {
  // The tests' machines give their apps fixed ids; the process that simulates them may have any
  // of those ids, and must not hide that app as its own.
  const auto real = static_cast<std::uint32_t>(::getpid());
  // No own_pid is given, so the test's real process id is an ordinary app here. Falling back to
  // the real id would make the list come out empty and the setter refuse.
  SimAudio sim(Json{{"playback_devices", {{{"id", "spk"}, {"name", "Speakers"}}}},
                    {"sessions", {{{"endpoint", "spk"}, {"pid", real}, {"image", "/usr/bin/Spotify"}}}}}.dump());
  const auto apps = value_of(sim.audio().list_app_sessions());
  ASSERT_EQ(apps.size(), 1u);
  EXPECT_EQ(apps[0].pid, real);
  EXPECT_EQ(error_of(sim.audio().set_process_volume(real, 0.5f)), "(ok)");
}

// The headset's session comes first in the session list but its endpoint second in the device
// list, so the two orders disagree. Volume 0.3 comes from the speakers, and peak 0.2 from the
// headset, since the peak is merged over both sessions.
TEST(AppSessions, AProcessOnTwoEndpointsIsListedOnceWithTheHigherPeak) {
  // The first endpoint listed wins volume and device, whatever order the sessions come in.
  SimAudio sim(R"({"playback_devices":[{"id":"spk","name":"Speakers"},{"id":"hs","name":"Headset"}],
                   "sessions":[{"endpoint":"hs","pid":7,"image":"/usr/bin/game","volume":0.9,"peak":0.2},
                               {"endpoint":"spk","pid":7,"image":"/usr/bin/game","volume":0.3,"peak":"NaN"}],
                   "process_devices":{"7":{"multimedia":)" + path_json("spk") + R"(}}})");
  const auto apps = value_of(sim.audio().list_app_sessions());
  ASSERT_EQ(apps.size(), 1u);
  EXPECT_FLOAT_EQ(apps[0].volume, 0.3f);
  EXPECT_FLOAT_EQ(apps[0].peak, 0.2f);  // NaN on one side gives the other
  EXPECT_EQ(apps[0].device, "Speakers");

  // Setting the process reaches both of its sessions.
  EXPECT_TRUE(sim.audio().set_process_volume(7, 0.5f));
  // The list showed only the speakers' volume, but a change goes to every session of the process.
  // Otherwise its sound on the headset would stay at 0.9.
  EXPECT_FLOAT_EQ(sim.read()["sessions"][0]["volume"].get<float>(), 0.5f);
  EXPECT_FLOAT_EQ(sim.read()["sessions"][1]["volume"].get<float>(), 0.5f);
  EXPECT_TRUE(sim.audio().set_process_mute(7, true));
  EXPECT_EQ(sim.read()["sessions"][1]["muted"], true);
}

// Dropped are the system sounds, process id 0, the session with an empty image, the one on an
// endpoint whose name is null and the one on an endpoint that isn't there. Processes 2 and 5
// remain.
TEST(AppSessions, SessionsThatCannotBeNamedOrReadAreLeftOutOrDefaulted) {
  SimAudio sim(R"({"playback_devices":[{"id":"spk","name":"Speakers"},{"id":"blank","name":null}],
                   "sessions":[{"endpoint":"spk","pid":1,"image":"/usr/bin/ding","system_sounds":true},
                               {"endpoint":"spk","pid":0,"image":"/usr/bin/zero"},
                               {"endpoint":"spk","pid":2,"image":""},
                               {"endpoint":"spk","pid":2,"image":"/usr/bin/second","peak":0.7},
                               {"endpoint":"blank","pid":3,"image":"/usr/bin/unnamed"},
                               {"endpoint":"gone","pid":4,"image":"/usr/bin/gone"},
                               {"endpoint":"spk","pid":5,"image":"/usr/bin/quiet"}]})");
  const auto apps = value_of(sim.audio().list_app_sessions());
  // The count is asserted first because the lines below index into the list. "Quiet" sorts before
  // "Second" although its process id is higher.
  ASSERT_EQ(apps.size(), 2u);
  // A session without an image name does not enter its process; a later one does.
  EXPECT_EQ(apps[0].exe, "quiet");
  EXPECT_EQ(apps[1].exe, "second");
  EXPECT_FLOAT_EQ(apps[1].peak, 0.7f);
  // Unreadable volume, mute and meter fall back to 1, false and 0.
  EXPECT_FLOAT_EQ(apps[0].volume, 1.0f);
  EXPECT_FALSE(apps[0].muted);
  EXPECT_FLOAT_EQ(apps[0].peak, 0.0f);
  // Process 1 does have a session, but system sounds are skipped by the setters too, so the answer
  // is the same as for a process with none.
  EXPECT_EQ(error_of(sim.audio().set_process_mute(1, true)), "no audio session for process 1");  // system sounds only
}

// An empty endpoint and a missing one are treated alike: the stream exists but has no device. That
// differs from an endpoint id that matches no device, whose session is dropped.
TEST(AppSessions, AProgramWhoseStreamIsBetweenDevicesStaysListed) {
  // 6 moves to the headset (its stream on no device for the moment), 8 has just started and is
  // not placed yet; both stay listed with what is known of them, and can be set.
  SimAudio sim(R"({"playback_devices":[{"id":"spk","name":"Speakers"},{"id":"hs","name":"Headset"}],
                   "sessions":[{"endpoint":"","pid":6,"image":"/usr/bin/paplay","volume":0.4},
                               {"pid":8,"image":"/usr/bin/mpv"},
                               {"endpoint":"spk","pid":7,"image":"/usr/bin/zoom"}],
                   "process_devices":{"6":{"multimedia":)" + path_json("hs") + R"(}}})");
  const auto apps = by_pid(value_of(sim.audio().list_app_sessions()));
  ASSERT_EQ(apps.size(), 3u);
  // The device comes from the setting stored for process 6, as its stream names none. The extra
  // parentheses keep the macro from splitting the pairs at their commas.
  EXPECT_EQ((std::pair{apps.at(6).device, apps.at(6).volume}), (std::pair{std::optional<std::string>("Headset"), 0.4f}));
  // Nothing is stored for process 8, so its device stays empty and isn't guessed from the first
  // endpoint.
  EXPECT_EQ(apps.at(8).device, std::nullopt);
  EXPECT_TRUE(sim.audio().set_process_mute(6, true));
  EXPECT_EQ(sim.read()["sessions"][0]["muted"], true);
}

TEST(AppSessions, MusicPlayersFirstThenByName) {
  SimAudio sim(R"({"playback_devices":[{"id":"spk","name":"Speakers"}],
                   "sessions":[{"endpoint":"spk","pid":10,"image":"C:\\x\\beta.exe"},
                               {"endpoint":"spk","pid":11,"image":"C:\\x\\Discord.exe"},
                               {"endpoint":"spk","pid":12,"image":"C:\\x\\Alpha.exe"},
                               {"endpoint":"spk","pid":13,"image":"C:\\x\\vlc.exe"},
                               {"endpoint":"spk","pid":4,"image":"C:\\x\\alpha.exe"},
                               {"endpoint":"spk","pid":14,"image":"C:\\x\\Alphabet.exe"}]})");
  const auto apps = value_of(sim.audio().list_app_sessions());
  EXPECT_EQ(names_of(apps), (std::vector<std::string>{"Vlc", "Alpha", "Alpha", "Alphabet", "Beta", "Discord"}));
  // Process 12 is listed before 4 in the simulated machine, so the order of the sessions alone
  // would give the opposite result.
  EXPECT_EQ(apps[1].pid, 4u);  // equal names keep process-id order
  EXPECT_EQ(apps[2].pid, 12u);
}

// The three sessions of process 9 are set one after another: the first takes the value, the second
// refuses and the third is left alone. What was already set is not rolled back.
TEST(AppSessions, VolumeIsClampedAndTheFirstFailureEndsTheChange) {
  SimAudio sim(R"({"playback_devices":[{"id":"spk","name":"Speakers"},{"id":"hs","name":"Headset"}],
                   "sessions":[{"endpoint":"spk","pid":9,"image":"/a","volume":0.5},
                               {"endpoint":"spk","pid":9,"image":"/a","volume":0.5,"refuse":"Access is denied."},
                               {"endpoint":"hs","pid":9,"image":"/a","volume":0.5}]})");
  EXPECT_EQ(error_of(sim.audio().set_process_volume(9, 1.5f)), "Access is denied.");
  Json sessions = sim.read()["sessions"];
  EXPECT_FLOAT_EQ(sessions[0]["volume"].get<float>(), 1.0f);  // set before the failure, and clamped
  EXPECT_FLOAT_EQ(sessions[2]["volume"].get<float>(), 0.5f);  // never reached

  // This world has a single session that refuses nothing, so the lower bound can be checked on a
  // change that succeeds: -0.2 becomes 0.
  sim.merge(R"({"sessions":[{"endpoint":"spk","pid":9,"image":"/a","volume":0.5}]})");
  EXPECT_TRUE(sim.audio().set_process_volume(9, -0.2f));
  EXPECT_FLOAT_EQ(sim.read()["sessions"][0]["volume"].get<float>(), 0.0f);
}

// Listing and setting both begin with the endpoints, and the system's sentence is passed on
// unchanged. A caller can therefore tell a failed listing from an empty one.
TEST(AppSessions, EndpointListingFailureIsTheAnswer) {
  SimAudio sim(R"({"fail":{"list_endpoints":"The device is not ready."}})");
  EXPECT_EQ(sim.audio().list_app_sessions().error(), "The device is not ready.");
  EXPECT_EQ(error_of(sim.audio().set_process_volume(1, 0.5f)), "The device is not ready.");
  // With the endpoints readable again, a failure in the next step, listing the sessions, also
  // fails the whole call instead of giving a shorter list.
  sim.merge(R"({"fail":{"list_sessions":"no sessions"}})");
  EXPECT_EQ(sim.audio().list_app_sessions().error(), "no sessions");
}

// Two endpoints share the name "Headset", and the setter knows only names, so the choice between
// them has to be fixed: hs1, the first listed, is stored.
TEST(AppDevice, SetReadBackAndClear) {
  SimAudio sim(R"({"playback_devices":[{"id":"spk","name":"Speakers"},{"id":"hs1","name":"Headset"},
                                       {"id":"hs2","name":"Headset"}],
                   "sessions":[{"endpoint":"spk","pid":3,"image":"/usr/bin/player"}]})");
  ASSERT_TRUE(sim.audio().set_process_device(3, std::string("Headset")));
  // Both the console and the multimedia role, by the first endpoint of that name.
  const std::string path = vindle::system_audio::device_interface_path("hs1");
  EXPECT_EQ(sim.read()["process_devices"]["3"], (Json{{"console", path}, {"multimedia", path}}));
  EXPECT_EQ(value_of(sim.audio().list_app_sessions())[0].device, "Headset");

  // No name means going back to the default. Both roles are removed and an empty object stays
  // behind, which reads as no device of its own.
  EXPECT_TRUE(sim.audio().set_process_device(3, std::nullopt));
  EXPECT_EQ(sim.read()["process_devices"]["3"], Json::object());
  EXPECT_EQ(value_of(sim.audio().list_app_sessions())[0].device, std::nullopt);

  // Device names are matched exactly, case included, unlike the lookup of well-known programs.
  EXPECT_EQ(error_of(sim.audio().set_process_device(3, std::string("headset"))), "no output device named headset");
}

TEST(AppDevice, ADeviceThatIsGoneOrAMissingFacilityReadsAsTheDefault) {
  SimAudio sim(R"({"playback_devices":[{"id":"spk","name":"Speakers"}],
                   "sessions":[{"endpoint":"spk","pid":3,"image":"/usr/bin/player"}],
                   "process_devices":{"3":{"multimedia":)" + path_json("unplugged") + R"(}}})");
  // The stored path is well formed, but no endpoint has the id "unplugged", so there is no name to
  // show and the app reads as having no device set.
  EXPECT_EQ(value_of(sim.audio().list_app_sessions())[0].device, std::nullopt);

  // The stored path now leads to existing speakers, so only the missing facility can leave the
  // device empty. The app itself must stay listed, since its volume and mute don't need that
  // facility.
  sim.merge(R"({"fail":{"open_process_devices":"Class not registered"},
                "process_devices":{"3":{"multimedia":)" + path_json("spk") + R"(}}})");
  const auto apps = value_of(sim.audio().list_app_sessions());
  ASSERT_EQ(apps.size(), 1u);
  EXPECT_EQ(apps[0].device, std::nullopt);
  const std::string missing = "per-app output device is not available from this sound server (Class not registered)";
  // Clearing needs the facility as much as setting does, so it reports the failure and doesn't
  // pass as already done.
  EXPECT_EQ(error_of(sim.audio().set_process_device(3, std::nullopt)), missing);
  EXPECT_EQ(error_of(sim.audio().set_process_device(3, std::string("Speakers"))), missing);
  // The name is looked up before the facility is asked for.
  EXPECT_EQ(error_of(sim.audio().set_process_device(3, std::string("Nowhere"))), "no output device named Nowhere");
}

TEST(AppDevice, TheEndpointIdIsReadOutOfTheDevicePath) {
  using vindle::system_audio::endpoint_id_of_path;
  struct Case {
    const char* path;
    std::optional<std::string> id;
  };
  // The id is what stands between "MMDEVAPI#" and the next "#" or the next such mark. In the third
  // path, stopping at "#" alone would give "abcMMDEVAPI". An empty piece counts as no id, and so
  // does a path without the mark, even if it has a "#".
  const std::vector<Case> cases{
      {R"(\\?\SWD#MMDEVAPI#{0.0.0.00000000}.{5a1e}#{e6327cad-dcec-4949-ae8a-991e976a79d2})", "{0.0.0.00000000}.{5a1e}"},
      {"MMDEVAPI#abc", "abc"},
      {"xMMDEVAPI#abcMMDEVAPI#def#", "abc"},  // the piece ends at the next mark
      {"MMDEVAPI##rest", std::nullopt},
      {"SWD#studio_speakers", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(endpoint_id_of_path(c.path), c.id) << c.path;
  // Building a path and reading it back gives the same id. The stored device of a process is
  // matched to its endpoint through this pair, so the two functions have to change together.
  EXPECT_EQ(endpoint_id_of_path(vindle::system_audio::device_interface_path("usb_headset")), "usb_headset");
}
