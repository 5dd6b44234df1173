// The asynchronous commands end to end over the file-backed simulation: arguments in,
// the seam's operation called, its answer or sentence out.

#include <sys/resource.h>

#include <csignal>

#include "vindle_testing/test_app.hpp"

using namespace vindle_test;

// Calls commands by name with JSON text and compares the JSON they answer, over a simulated
// computer whose state is a JSON file. TempWorld holds the starting state and supplies the
// platform that TestApp is built on. Tests read the file back to see what a command changed, or
// rewrite it to change what the next command finds, so state carries over from call to call and
// the order of calls within a test matters. The updater tests at the end share a fixture that also
// swaps in a fake device layer, whose event log shows when the engine stops.
TEST(AppCommands, VolumeMuteAndDeviceReachTheSession) {
  TempWorld world(R"({"playback_devices":[{"id":"spk","name":"Speakers"}],
                      "sessions":[{"endpoint":"spk","pid":42,"image":"C:\\Apps\\player.exe","volume":1.0,"peak":0.5}]})");
  TestApp test(world.platform());
  EXPECT_EQ(test.call("set_app_volume", R"({"pid":42,"volume":1})").json, "null");  // an integer reads as 1.0
  EXPECT_EQ(test.call("set_app_volume", R"({"pid":42,"volume":0.25})").json, "null");
  EXPECT_EQ(test.call("set_app_mute", R"({"pid":42,"muted":true})").json, "null");
  EXPECT_EQ(test.call("set_app_device", R"({"pid":42,"device":"Speakers"})").json, "null");
  EXPECT_EQ(test.call("apps").json,
            R"([{"pid":42,"name":"Player","exe":"player","volume":0.25,"muted":true,"peak":0.5,"device":"Speakers","music":false}])");
  EXPECT_EQ(test.call("set_app_device", R"({"pid":42,"device":null})").json, "null");
  EXPECT_EQ(world.read()["process_devices"]["42"], Json::object());
  EXPECT_EQ(test.call("set_app_volume", R"({"pid":7,"volume":0.5})").json,
            failure_json("no audio session for process 7"));
  EXPECT_EQ(test.call("set_app_device", R"({"pid":42,"device":"Nowhere"})").json,
            failure_json("no output device named Nowhere"));
}

// With a null id the only session does not count, because it is not playing, and that answer comes
// before bogus is looked at. Naming the session gets past this step, and only then is the command
// refused.
TEST(MediaCommands, TheSessionIsFoundBeforeTheCommandIsChecked) {
  TempWorld world(R"({"media":[{"id":"player!App","playing":false}]})");
  TestApp test(world.platform());
  EXPECT_EQ(test.call("media_cmd", R"({"id":null,"cmd":"bogus"})").json, failure_json("nothing is playing"));
  EXPECT_EQ(test.call("media_cmd", R"({"id":"player!App","cmd":"bogus"})").json,
            failure_json("unknown media command bogus"));
  // Flips the state: the session began with playing false and must be listed as true afterwards.
  // The title and artist absent from the world read as empty texts.
  EXPECT_EQ(test.call("media_cmd", R"({"id":"player!App","cmd":"play_pause"})").json, "null");
  EXPECT_EQ(test.call("media").json, R"([{"id":"player!App","app":"App","title":"","artist":"","playing":true}])");
}

// Setting a default remembers the one it replaces, here Speakers, and restoring brings that back.
// Playback and recording are remembered separately, so the refused recording device leaves
// saved_recording false.
TEST(DefaultDeviceCommands, SetRememberAndRestore) {
  TempWorld world(R"({"playback_devices":[{"id":"spk","name":"Speakers"},{"id":"cab","name":"Auravindle Desktop"}],
                      "defaults":{"playback":{"console":"spk","multimedia":"spk","communications":"spk"}}})");
  TestApp test(world.platform());
  EXPECT_EQ(test.call("set_default_playback", R"({"device":"Auravindle Desktop"})").json, "null");
  EXPECT_EQ(test.call("default_status").json,
            R"({"playback":"Auravindle Desktop","recording":null,"saved_playback":true,"saved_recording":false})");
  EXPECT_EQ(test.call("set_default_recording", R"({"device":"Mic"})").json, failure_json("no sound device named Mic"));
  EXPECT_EQ(test.call("restore_default_playback").json, "null");
  EXPECT_EQ(test.call("restore_default_recording").json, "null");  // nothing remembered is success
  EXPECT_EQ(json_of(test.call("default_status").json)["playback"], "Speakers");
}

TEST(AutostartCommands, SetAndRead) {
  TestApp test;
  EXPECT_EQ(test.call("get_autostart").json, "false");
  // Switching off what is already off is a success, not an error.
  EXPECT_EQ(test.call("set_autostart", R"({"on":false})").json, "null");
  EXPECT_EQ(test.call("set_autostart", R"({"on":true})").json, "null");
  EXPECT_EQ(test.call("get_autostart").json, "true");
}

TEST(CableCommands, CreateReuseRenameRemove) {
  TempWorld world(R"({"driver":{"installed":true,"test_mode":true}})");
  TestApp test(world.platform());
  const Json made = json_of(test.call("create_cable", R"({"name":"Desk"})").json);
  // In this ordinary literal the doubled backslash is C++ escaping; in the raw payloads below it
  // is JSON escaping. Both stand for the single backslash in the instance path.
  EXPECT_EQ(made["instance"], "ROOT\\MEDIA\\0001");
  // An existing name is answered without a prompt: a declined prompt does not matter.
  Json state = world.read();
  state["admin_prompt"] = "decline";
  world.write(state.dump());
  // Names are matched without regard to case, so desk finds Desk, and the answer is the existing
  // cable unchanged, with its first spelling.
  EXPECT_EQ(json_of(test.call("create_cable", R"({"name":"desk"})").json), made);
  // Desk exists but Mic does not, so this call needs the admin prompt, and the decline fails it as
  // a whole.
  EXPECT_EQ(test.call("create_cables", R"({"names":["Desk","Mic"]})").json,
            failure_json("the cable helper could not be started"));
  // The snapshot in state was read before the declined call, and write replaces the whole world
  // with it. This is sound only because that call created nothing; a cable made in between would
  // be lost here.
  state["admin_prompt"] = "accept";
  world.write(state.dump());
  // Answers follow the order of the request: the new Mic comes first and the reused Desk second.
  const Json both = json_of(test.call("create_cables", R"({"names":["Mic","Desk"]})").json);
  ASSERT_EQ(both.size(), 2u);
  EXPECT_EQ(both[1], made);
  EXPECT_EQ(json_of(test.call("rename_cable", R"({"instance":"ROOT\\MEDIA\\0001","name":"Game"})").json)["name"], "Game");
  // A well-formed instance that does not exist gets the system's sentence, while a path outside
  // ROOT\MEDIA is refused as not being one of the app's cables.
  EXPECT_EQ(test.call("remove_cable", R"({"instance":"ROOT\\MEDIA\\0099"})").json, failure_json("Element not found."));
  EXPECT_EQ(test.call("remove_cable", R"({"instance":"ROOT\\AUDIO\\0001"})").json,
            failure_json("that is not one of Auravindle's cables"));
  EXPECT_EQ(test.call("remove_cable", R"({"instance":"ROOT\\MEDIA\\0001"})").json, "null");
  const Json listed = json_of(test.call("list_vw_cables").json);
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["name"], "Mic");
}

// Without the driver, creating fails but listing still succeeds with an empty list.
TEST(CableCommands, WithoutTheDriverNothingIsCreated) {
  TestApp test;
  EXPECT_EQ(test.call("create_cable", R"({"name":"Desk"})").json,
            failure_json("the Auravindle cable driver is not installed"));
  EXPECT_EQ(test.call("list_vw_cables").json, "[]");
}

TEST(DriverCommands, ThePackageIsLookedForInTheResourceFolder) {
  TempWorld world(R"({"driver":{"installed":false,"test_mode":true}})");
  TestApp test(world.platform());
  // Must be set before the calls below, since the package is looked for in the driver folder
  // beneath it.
  test.handle.resource_dir = world.folder;
  EXPECT_EQ(test.call("install_driver").json,
            failure_json("the cable driver files are missing; reinstall Auravindle"));
  EXPECT_EQ(json_of(test.call("driver_status").json)["bundled"], false);
  std::filesystem::create_directories(world.folder / "driver");
  // The temporary stream is destroyed at the end of the statement, so the file is written and
  // closed before install_driver looks for it. The bundled flag is worked out anew on each call:
  // it was false above and is true afterwards in the same TestApp.
  std::ofstream(world.folder / "driver" / "SimpleAudioSample.inf") << "[Version]\n";
  EXPECT_EQ(test.call("install_driver").json, "null");
  EXPECT_EQ(test.call("driver_status").json, R"({"installed":true,"test_mode":true,"secure_boot":null,"bundled":true})");
}

TEST(SaveFile, CancelledWrittenOrRefused) {
  TempWorld world;
  TestApp test(world.platform());
  // A world without a save_dialog entry acts as a cancelled dialog, which is a success answering
  // null.
  EXPECT_EQ(test.call("save_file", R"({"name":"a.json","text":"x"})").json, "null");
  const auto target = world.folder / "saved.json";
  Json state = world.read();
  state["save_dialog"] = target.string();
  world.write(state.dump());
  // The path chosen in the dialog wins over the suggested a.json and is returned as JSON text. The
  // backslashes in the payload are JSON escapes, so the file must hold the decoded text, with no
  // newline added.
  EXPECT_EQ(test.call("save_file", R"({"name":"a.json","text":"{\"é\":1}"})").json, vindle_core::to_json_text(target.string()));
  std::ifstream written(target);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(written), std::istreambuf_iterator<char>()), "{\"é\":1}");
  // The missing parent folder is not created; the system's error comes back as the failure.
  state["save_dialog"] = (world.folder / "no-such-folder" / "x.json").string();
  world.write(state.dump());
  EXPECT_EQ(test.call("save_file", R"({"name":"a.json","text":"x"})").json,
            failure_json("No such file or directory (os error 2)"));
}

// A write cut short by a file-size limit on this process: the config already at the chosen
// path stays byte for byte, and nothing else is left beside it.
TEST(SaveFile, AFailedWriteLeavesTheExistingFile) {
  TempWorld world;
  TestApp test(world.platform());
  // A folder of its own lets the entry count at the end see just the target and any leftover, not
  // whatever else the world's folder holds.
  const auto folder = world.folder / "configs";
  std::filesystem::create_directory(folder);
  const auto target = folder / "auravindle-config.json";
  const std::string before = "{\"app\":\"Auravindle\",\"kind\":\"config\"}\n";
  std::ofstream(target, std::ios::binary) << before;
  Json state = world.read();
  state["save_dialog"] = target.string();
  world.write(state.dump());

  rlimit limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &limit), 0);
  // Only the soft limit is lowered below. The hard limit stays as it was, so the process may raise
  // the soft one again afterwards.
  const rlimit saved = limit;
  // The limit is in bytes, so the 200 characters saved below cannot fit and the write is cut
  // short.
  limit.rlim_cur = 16;
  // By default SIGXFSZ ends the process when a write passes the limit. Ignoring it turns that into
  // an ordinary write error, number 27, so this has to come before the limit is set.
  const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
  // The limit covers the whole process, including a test log sent to a file. The answer is
  // therefore only stored here, and it is checked after the limit and the handler are restored.
  const auto answer = test.call("save_file", R"({"name":"a.json","text":")" + std::string(200, 'x') + "\"}").json;
  ::setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, old_handler);

  EXPECT_EQ(answer, failure_json("File too large (os error 27)"));
  std::ifstream kept(target, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), std::istreambuf_iterator<char>()), before);
  // One entry means that just the target is left: a partial or temporary file beside it would make
  // the count 2.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), std::filesystem::directory_iterator()), 1);
}

TEST(NetworkCommands, FirewallPeersAndOtherPcs) {
  TempWorld world(R"({"peers":[{"app":"Auravindle","name":"den","ip":"192.168.1.7","vban_port":6980,"version":"0.1.1"}],
                      "pcs":{"192.168.1.7:8686":{"code":"abc","state":{"mixer":null}}}})");
  TestApp test(world.platform());
  EXPECT_EQ(test.call("firewall_status").json, R"({"allowed":false,"network_public":false,"how_to_check":""})");
  EXPECT_EQ(test.call("allow_firewall", R"({"public":null})").json, R"({"allowed":true,"network_public":false,"how_to_check":""})");
  // Without the page's audio ports: VBAN's default one.
  EXPECT_EQ(world.read()["firewall"]["permanent"], json_of(R"(["8686/tcp","6990/udp","6980/udp"])"));
  // Allowing again adds to what is there: 7000 is appended, 6980 from the first call stays, and
  // the two fixed ports are not listed twice.
  EXPECT_EQ(test.call("allow_firewall", R"({"ports":[7000]})").json, R"({"allowed":true,"network_public":false,"how_to_check":""})");
  EXPECT_EQ(world.read()["firewall"]["permanent"], json_of(R"(["8686/tcp","6990/udp","6980/udp","7000/udp"])"));
  EXPECT_EQ(test.call("peers").json, R"([{"app":"Auravindle","name":"den","ip":"192.168.1.7","vban_port":6980,"version":"0.1.1"}])");
  // The t value in the link has to equal the PC's code, here abc. Without an action the call
  // answers the PC's state; with one it answers null and the action is recorded under that PC's
  // address and port.
  EXPECT_EQ(test.call("pc_call", R"({"url":"http://192.168.1.7:8686/?t=abc"})").json, R"({"mixer":null})");
  EXPECT_EQ(test.call("pc_call", R"({"url":"http://192.168.1.7:8686/?t=abc","action":{"type":"audio","on":true}})").json,
            "null");
  EXPECT_EQ(world.read()["pcs"]["192.168.1.7:8686"]["actions"], json_of(R"([{"on":true,"type":"audio"}])"));
}

// The simulated firewall is read and opened by the real firewall layer through the tools' argv.
TEST(NetworkCommands, TheSimulatedFirewallAnswersThroughItsTools) {
  // One row is a starting world, the arguments, and the expected outcome. status_after is a
  // std::string because one row builds it by concatenation, and a view would be left pointing into
  // a destroyed temporary.
  struct Case {
    std::string_view world;
    std::string_view allow;
    std::string_view refusal;  // empty: the rule is added
    std::string status_after;
  };
  // Used twice in one row: as the refusal, and as the how_to_check text of the status.
  const std::string_view unreadable =
      "only an administrator can read this computer's firewall rules: check with sudo nft list ruleset that incoming "
      "8686/tcp, 6990/udp and 6980/udp are not dropped";
  // The first two rows differ only in the public flag: a public zone is opened only when it is
  // true. In the third the zone is no obstacle but the prompt is declined. For nft, a readable
  // accept policy already counts as allowed, whereas null rules stand for rules that cannot be
  // read, so the answer is advice.
  const Case cases[] = {
      {R"({"firewall":{"zone":"public","open":[]}})", R"({"public":false})",
       "this network is in firewalld's public zone, meant for public networks: tick \"Also allow on this network\" "
       "to allow Auravindle on it",
       R"({"allowed":false,"network_public":true,"how_to_check":""})"},
      {R"({"firewall":{"zone":"public","open":[]}})", R"({"public":true})", "",
       R"({"allowed":true,"network_public":true,"how_to_check":""})"},
      {R"({"firewall":{"zone":"home","open":[]},"admin_prompt":"decline"})", R"({"public":null})",
       "the system did not allow the change (the admin prompt was declined)",
       R"({"allowed":false,"network_public":false,"how_to_check":""})"},
      {R"({"firewall":{"tool":"nft","rules":"table inet filter { chain input { policy accept; } }"}})",
       R"({"public":null})", "", R"({"allowed":true,"network_public":false,"how_to_check":""})"},
      {R"({"firewall":{"tool":"nft","rules":null}})", R"({"public":null})", unreadable,
       R"({"allowed":false,"network_public":false,"how_to_check":")" + std::string(unreadable) + R"("})"},
      // No firewall tool at all: nothing filters.
      {R"({"firewall":{"tool":"none"}})", R"({"public":null})", "", R"({"allowed":true,"network_public":false,"how_to_check":""})"},
  };
  for (const Case& one : cases) {
    SCOPED_TRACE(one.world);
    // A new world for each row keeps a port opened in one from changing the next.
    TempWorld world(one.world);
    TestApp test(world.platform());
    const auto allowed = test.call("allow_firewall", one.allow);
    // On success allow_firewall answers the same status that firewall_status gives next. On a
    // refusal the status is still checked, to show that nothing was opened.
    EXPECT_EQ(allowed.json, one.refusal.empty() ? one.status_after : failure_json(one.refusal));
    EXPECT_EQ(test.call("firewall_status").json, one.status_after);
  }
}

// The simulated PCs are reached by the real call, so each failure is the product's sentence.
TEST(NetworkCommands, OtherPcCallsFailAsTheRealCallDoes) {
  TempWorld world(R"({"hosts":{"den.local":["192.168.1.7"],"far.local":["8.8.8.8"]},
                      "pcs":{"192.168.1.7:8686":{"code":"abc","state":{"mixer":null}}}})");
  TestApp test(world.platform());
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"http://den.local:8686/?t=abc", R"({"mixer":null})"},
      {"ftp://x", "not an Auravindle remote link: it must start with http://"},
      {"http://8.8.8.8:8686/?t=abc",
       "not an Auravindle remote link: only PCs on your own network or Tailscale can be controlled"},
      {"http://192.168.1.7:8686/?t=abd", "wrong code: copy the link again from that PC's Phone remote"},
      {"http://192.168.1.8:8686/?t=abc", "offline or blocked by its firewall (Connection refused (os error 111))"},
      {"http://192.168.1.7:8687/?t=abc", "offline or blocked by its firewall (Connection refused (os error 111))"},
      {"http://attic.local:8686/?t=abc", "attic.local not found on the network"},
      {"http://far.local:8686/?t=abc", "far.local is not on your network"},
  };
  for (const auto& [url, answer] : cases) {
    const auto reply = test.call("pc_call", Json{{"url", url}}.dump());
    // An opening brace marks a row as a success, which works because none of the failure sentences
    // begins with one.
    EXPECT_EQ(reply.json, answer.starts_with("{") ? std::string(answer) : failure_json(std::string(answer))) << url;
  }
  // Reading the state must leave no trace, so no list of actions appears on the PC that was
  // reached.
  EXPECT_EQ(world.read()["pcs"]["192.168.1.7:8686"].contains("actions"), false);
}

TEST(NetworkCommands, SimulatedPeersAreReadAsRepliesAre) {
  TempWorld world(R"({"adapters":[{"name":"eth0","ip":"192.168.1.2"}],
                      "peers":[{"app":"auravindle","name":"lower","ip":"192.168.1.5","vban_port":6980,"version":"1"},
                               {"app":"Auravindle","name":"me","ip":"192.168.1.2","vban_port":6980,"version":"1"},
                               {"app":"Auravindle","name":"no version","ip":"192.168.1.6","vban_port":6980},
                               {"app":"Auravindle","name":"den","ip":"192.168.1.7","vban_port":6980,"version":"1"},
                               {"app":"Auravindle","name":"den twice","ip":"192.168.1.7","vban_port":6980,"version":"1"}]})");
  TestApp test(world.platform());
  EXPECT_EQ(test.call("peers").json, R"([{"app":"Auravindle","name":"den","ip":"192.168.1.7","vban_port":6980,"version":"1"}])");
  EXPECT_EQ(test.call("adapters").json, R"([{"name":"eth0","ip":"192.168.1.2"}])");
}

// Just the settings file directly in the Voicemeeter folder is listed; the one under Old, the
// newer notes.xml with another root element, and the fifo are left out. The process name
// voicemeeterpro. is 15 characters, the length to which Linux cuts such names, while argv0 carries
// the full program name.
TEST(VoicemeeterCommands, FilesAndRunningCheckOverTheSimulatedSystem) {
  TempWorld world(R"({"environment":{"HOME":"/home/u"},
                      "files":{"/home/u/Documents/Voicemeeter/VoicemeeterDefault.xml":
                                 {"text":"<VBAudioVoicemeeterSettings/>","modified":1700000000},
                               "/home/u/Documents/Voicemeeter/Old/older.xml":{"text":"<VBAudioVoicemeeterSettings/>"},
                               "/home/u/Documents/notes.xml":{"text":"<notes/>","modified":1800000000},
                               "/home/u/Desktop/pipe.xml":{"kind":"fifo"}},
                      "processes":[{"pid":1,"argv0":"/sbin/init","name":"init"},
                                   {"pid":7,"argv0":"C:\\VB\\voicemeeterpro.exe","name":"voicemeeterpro."}]})");
  TestApp test(world.platform());
  EXPECT_EQ(test.call("voicemeeter_files").json,
            R"([{"path":"/home/u/Documents/Voicemeeter/VoicemeeterDefault.xml","modified":1700000000,)"
            R"("xml":"<VBAudioVoicemeeterSettings/>"}])");
  EXPECT_EQ(test.call("voicemeeter_running").json, "true");
  // Replaces the whole world, so the environment and files go along with the process, and the file
  // list below is empty.
  world.write(R"({"processes":[{"pid":1,"argv0":"/sbin/init","name":"init"}]})");
  EXPECT_EQ(test.call("voicemeeter_running").json, "false");
  EXPECT_EQ(test.call("voicemeeter_files").json, "[]");
}

// The real updater over the simulated feed and file system: the simulation's words are the product's.
class UpdateCommands : public ::testing::Test {
 protected:
  // The fake replaces only the device layer; the other layers still come from the simulated world.
  // The feed is put into the context before set_context, because the context is moved away there.
  UpdateCommands() : test_(with_fake(world_.platform(), &Platform::devices, devices_)) {
    BuildContext context = build_context();
    use_sim_feed(context.updater);
    test_.handle.set_context(std::move(context));
  }
  // Reads, changes and writes back, so that only the offer is replaced and what earlier calls left
  // in the world is kept.
  void offer(std::string_view update_json) const {
    Json world = world_.read();
    world["update"] = json_of(update_json);
    world_.write(world.dump());
  }

  // The order of these members matters, as they are initialised from top to bottom: world_ must
  // exist before its platform is taken, and devices_ must get its nullptr before test_ is built,
  // or that would wipe the pointer obtained while building it.
  TempWorld world_;
  FakeDeviceLayer* devices_ = nullptr;
  TestApp test_;
};

TEST_F(UpdateCommands, CheckThenInstallCountsTheDownloadStopsTheEngineAndStartsTheInstaller) {
  offer(R"({"version":"0.2.0","notes":"n","date":"2024-05-01T10:00:00Z","size":10000})");
  // The date is cut to its day: 2024-05-01T10:00:00Z is answered as 2024-05-01.
  EXPECT_EQ(test_.call("check_update").json,
            R"({"current":"0.1.1","available":true,"version":"0.2.0","notes":"n","date":"2024-05-01","error":null})");
  // The engine has to be running first, or the install would have nothing to stop and the event
  // checked below would prove nothing.
  ASSERT_TRUE(test_.call("start", R"({"preset":{}})").ok);
  EXPECT_EQ(test_.call("install_update").json, "null");
  // The progress can still be read after the install, and both numbers equal the offered size of
  // 10000.
  EXPECT_EQ(test_.call("update_progress").json, "[10000,10000]");
  EXPECT_EQ(devices_->log->events.back(), "stop 1");
  const Json after = world_.read();
  ASSERT_EQ(after["installer_runs"].size(), 1u);
  const std::string installer = after["installer_runs"][0]["installer"];
  // The folder name has a part that is not fixed, so only the start and the end of the path are
  // compared.
  EXPECT_TRUE(installer.starts_with("/tmp/Auravindle-0.2.0-updater-")) << installer;
  EXPECT_TRUE(installer.ends_with("/Auravindle-0.2.0-installer.run")) << installer;
  EXPECT_EQ(after["installer_runs"][0]["arguments"], json_of(R"(["/P","/UPDATE","/R","/ARGS"])"));
  EXPECT_EQ(after["files"][installer]["executable"], true);
  EXPECT_EQ(after["exit_code"], 0);
}

TEST_F(UpdateCommands, NothingNewerAndAnAbsentNoteOrDateReadAsNull) {
  EXPECT_EQ(test_.call("check_update").json,
            R"({"current":"0.1.1","available":false,"version":null,"notes":null,"date":null,"error":null})");
  EXPECT_EQ(test_.call("install_update").json, failure_json("No update available"));
  // Offering the version already running does not count as an update.
  offer(R"({"version":"0.1.1"})");
  EXPECT_EQ(json_of(test_.call("check_update").json)["available"], false);
  offer(R"({"version":"0.2.0"})");
  EXPECT_EQ(test_.call("check_update").json,
            R"({"current":"0.1.1","available":true,"version":"0.2.0","notes":null,"date":null,"error":null})");
}

// Each failure with the sentence the product gives, and whether the engine was stopped for it.
TEST_F(UpdateCommands, FailuresSayWhyAndABadPackageNeverStopsTheEngine) {
  // The fail object names the step that breaks and the error it gives; an empty one leaves the
  // offer itself as the cause.
  struct Case {
    std::string_view update;
    std::string_view fail;
    std::string_view sentence;
    bool engine_stopped;
  };
  // The signature is checked before the engine is stopped, and the installer starts after it, so
  // only the failed start leaves the engine stopped. Two rows use the j delimiter because their
  // text contains a closing parenthesis followed by a quote, which would end a plain raw string
  // early.
  const Case cases[] = {
      {R"({"version":"0.2.0","tampered":true})", "{}", "The signature verification failed", false},
      {R"({"version":"0.2.0"})", R"j({"start_installer":"Permission denied (os error 13)"})j",
       "Permission denied (os error 13)", true},
      {R"({"version":"0.2.0"})", R"j({"feed":"error sending request for url (https://updates.sim.invalid/latest.json)"})j",
       "error sending request for url (https://updates.sim.invalid/latest.json)", false},
      {R"({"version":"two"})", "{}", "unexpected character in major version number", false},
  };
  for (const Case& one : cases) {
    SCOPED_TRACE(one.update);
    // The rows share the fixture's world, so update and fail are both overwritten each time; the
    // empty fail object also clears the failure set by the row before.
    Json world = world_.read();
    world["update"] = json_of(one.update);
    world["fail"] = json_of(one.fail);
    world_.write(world.dump());
    // Starting again puts new events after the stop left by the second row; otherwise the third
    // row would find that old stop as its last event.
    ASSERT_TRUE(test_.call("start", R"({"preset":{}})").ok);
    EXPECT_EQ(test_.call("install_update").json, failure_json(std::string(one.sentence)));
    EXPECT_EQ(devices_->log->events.back().starts_with("stop"), one.engine_stopped) << devices_->log->events.back();
    const Json after = world_.read();
    // The default given to value lets an absent entry and an empty one both pass as nothing having
    // run.
    EXPECT_EQ(after.value("installer_runs", Json::array()), Json::array());
    EXPECT_EQ(after.value("temp_folders", Json::array()), Json::array()) << "a folder whose installer never ran is removed";
    // No exit code is recorded after a failed install, so the app was not told to quit.
    EXPECT_EQ(after.value("exit_code", Json()), nullptr);
    EXPECT_EQ(after.value("files", Json::object()), Json::object());
  }
}
