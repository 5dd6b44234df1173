// The shared state through its commands: event queue, hotkeys, engine slot, live mix, remote
// slot, flags and update progress.

#include <bit>

#include "vindle_core/record_json.hpp"
#include "vindle_testing/test_app.hpp"

using namespace vindle_test;

namespace {

// The number becomes the action text, so a test can tell which events were kept and in what order.
Json event(int n) { return Json{{"kind", "tray"}, {"action", std::to_string(n)}}; }

// The pointer has to stand before the app: members are initialised in order, and with_fake fills
// it in while test is built. Declared after test, its own initialiser would set it back to null.
struct WithEngine {
  FakeDeviceLayer* devices = nullptr;
  TestApp test{with_fake(&Platform::devices, devices)};
};

// The same member order matters here as in WithEngine.
struct WithShortcuts {
  FakeShortcuts* shortcuts = nullptr;
  TestApp test{with_fake(&Platform::shortcuts, shortcuts)};
};

}  // namespace

TEST(EventQueue, KeepsTheFirst256AndDropsNewerOnes) {
  TestApp test;
  EXPECT_EQ(test.call("poll_events").json, "[]");
  // Pushes 257 events, numbered 0 to 256. The queue holds 256, so number 256 is the one dropped
  // and the drained list runs from "0" to "255".
  for (int i = 0; i < 257; ++i) push_event(*test.app->events, event(i));
  const Json drained = json_of(test.call("poll_events").json);
  ASSERT_EQ(drained.size(), 256u);
  EXPECT_EQ(drained.front()["action"], "0");
  EXPECT_EQ(drained.back()["action"], "255");
  EXPECT_EQ(test.call("poll_events").json, "[]");
  // A poll empties the queue, so after a full one there is room again and event 300 is kept.
  push_event(*test.app->events, event(300));
  EXPECT_EQ(test.call("poll_events").json, R"([{"action":"300","kind":"tray"}])");
}

TEST(EventQueue, ConcurrentProducersNeverExceedTheLimit) {
  TestApp test;
  std::vector<std::thread> producers;
  // Four threads push 400 events in all, more than the 256 that fit. Which ones are kept depends
  // on timing, so only their number is checked, and only after the producers are joined.
  for (int p = 0; p < 4; ++p) {
    producers.emplace_back([&, p] {
      for (int i = 0; i < 100; ++i) push_event(*test.app->events, event(p * 1000 + i));
    });
  }
  for (auto& producer : producers) producer.join();
  EXPECT_EQ(drain_events(*test.app->events).size(), 256u);
}

TEST(GlobalShortcutHandler, QueuesOnePressOfAKnownShortcut) {
  TestApp test;
  // The entry goes straight into the map, so the handler is tested without registering a shortcut.
  // Of the three calls below, only the press of id 7 may queue an event.
  test.app->hotkeys->lock().value()->emplace(7u, "Ctrl+Alt+KeyM");
  on_global_shortcut(*test.app->hotkeys, *test.app->events, 7, true);
  on_global_shortcut(*test.app->hotkeys, *test.app->events, 7, false);  // release
  on_global_shortcut(*test.app->hotkeys, *test.app->events, 8, true);   // unknown id
  EXPECT_EQ(test.call("poll_events").json, R"([{"accel":"Ctrl+Alt+KeyM","kind":"hotkey"}])");
}

// Of the four texts two are accepted. The second has an unknown modifier, and the third is the
// first one with its modifiers swapped, which makes it the same shortcut. A bad entry doesn't stop
// those after it: AudioVolumeMute is still registered.
TEST(SetHotkeys, RegistersWhatParsesAndListsTheRestInOrder) {
  WithShortcuts w;
  const Outcome answer =
      w.test.call("set_hotkeys", R"({"accels":["Ctrl+Alt+KeyM","Ctrl+Bogus+KeyQ","Alt+Ctrl+KeyM","AudioVolumeMute"]})");
  EXPECT_EQ(answer.json,
            R"x({"failed":[{"accel":"Ctrl+Bogus+KeyQ","error":"Bogus is not a modifier (Ctrl, Alt, Shift or Super)"},)x"
            R"({"accel":"Alt+Ctrl+KeyM","error":"already taken"}]})");
  const HotkeyMap map = *w.test.app->hotkeys->lock().value();
  ASSERT_EQ(map.size(), 2u);
  // The texts are searched rather than compared as a list, so the test doesn't depend on the order
  // of the ids.
  std::vector<std::string> texts;
  for (const auto& [id, text] : map) texts.push_back(text);
  EXPECT_NE(std::find(texts.begin(), texts.end(), "Ctrl+Alt+KeyM"), texts.end());
  EXPECT_NE(std::find(texts.begin(), texts.end(), "AudioVolumeMute"), texts.end());
  // The handler sends back the text exactly as the page gave it.
  on_global_shortcut(*w.test.app->hotkeys, *w.test.app->events, parse_accelerator("Ctrl+Alt+KeyM").value().id(), true);
  EXPECT_EQ(w.test.call("poll_events").json, R"([{"accel":"Ctrl+Alt+KeyM","kind":"hotkey"}])");

  // An empty list is how all shortcuts are given up: both the map and the platform's registrations
  // must end up empty.
  EXPECT_EQ(w.test.call("set_hotkeys", R"({"accels":[]})").json, R"({"failed":[]})");
  EXPECT_TRUE(w.test.app->hotkeys->lock().value()->empty());
  EXPECT_TRUE(w.shortcuts->registered.empty());
}

// Shift+F5 must stay in the map when the platform cannot unregister it. The command reports the
// platform's own message and leaves the map as it was.
TEST(SetHotkeys, AnUnregisterFailureFailsTheCommandAndKeepsTheMap) {
  WithShortcuts w;
  ASSERT_TRUE(w.test.call("set_hotkeys", R"({"accels":["Shift+F5"]})").ok);
  w.shortcuts->unregister_failure = "the shortcut service went away";
  EXPECT_EQ(w.test.call("set_hotkeys", R"({"accels":[]})").json, failure_json("the shortcut service went away"));
  EXPECT_EQ(w.test.app->hotkeys->lock().value()->size(), 1u);
}

TEST(EngineSlot, StartStoresOneEngineAndStopsTheOldOneFirst) {
  WithEngine w;
  w.devices->warnings = {"Mic was skipped: it is not connected."};
  EXPECT_EQ(w.test.call("start", R"({"preset":{}})").json, R"(["Mic was skipped: it is not connected."])");
  EXPECT_EQ(w.test.call("start", R"({"preset":{}})").json, R"(["Mic was skipped: it is not connected."])");
  // The log holds the order that matters: "stop 1" comes before "start 2", so the old engine is
  // gone before the new one starts.
  EXPECT_EQ(w.devices->log->events, (std::vector<std::string>{"start 1", "stop 1", "start 2"}));
  EXPECT_EQ(w.devices->last_shared, w.test.app->shared);  // the engine renders the App's live mix
  const Json status = json_of(w.test.call("status").json);
  EXPECT_EQ(status["running"], true);
  EXPECT_EQ(status["rate"], 48000);
  ASSERT_EQ(status["net"].size(), 1u);
  EXPECT_EQ(status["net"][0]["name"], "Stream1");
  EXPECT_EQ(status["net"][0]["dir"], "in");
  EXPECT_EQ(status["heard"], json_of(R"([{"name":"Heard1","from":"192.168.1.7","port":6980,"rate":0,"channels":0,"format":"float32"}])"));
  EXPECT_EQ(w.test.call("stop").json, "null");
  // Stopping with no engine in the slot is not an error and answers null like the first stop.
  EXPECT_EQ(w.test.call("stop").json, "null");
  EXPECT_EQ(w.devices->log->events.back(), "stop 2");
}

// The second start fails after it has stopped the first engine and stored the new graph. So the
// status shows nothing running, while strip 0 is muted as the refused preset asked.
TEST(EngineSlot, AFailedStartLeavesNoEngineButKeepsTheNewGraph) {
  WithEngine w;
  ASSERT_TRUE(w.test.call("start", R"({"preset":{}})").ok);
  w.devices->start_failure = "VBAN in: strip 9 out of range";
  EXPECT_EQ(w.test.call("start", R"({"preset":{"graph":{"strips":[{"mute":true},{},{},{},{},{},{},{}]}}})").json,
            failure_json("VBAN in: strip 9 out of range"));
  // The host name is asked of the machine, since it differs from one PC to the next. The failure
  // was told in the answer to start, and the status keeps error at null.
  EXPECT_EQ(w.test.call("status").json,
            R"({"running":false,"rate":0,"local_ip":null,"host_name":")" + local_host_name() +
                R"(","net":[],"heard":[],"error":null,"warnings":[]})");
  EXPECT_TRUE((*w.test.app->shared->graph.lock().value()).strips[0].mute);
}

TEST(EngineSlot, TheInstallStopsAnEngineAndLeavesAPoisonedSlotAlone) {
  WithEngine w;
  ASSERT_TRUE(w.test.call("start", R"({"preset":{}})").ok);
  stop_engine_for_install(*w.test.app);
  EXPECT_EQ(w.devices->log->events.back(), "stop 1");
  EXPECT_EQ(json_of(w.test.call("status").json)["running"], false);
  try {
    // Throwing while the lock is held poisons the slot: the guard is released by the unwinding,
    // and the slot remembers that its holder failed.
    auto held = w.test.app->engine.lock();
    throw std::runtime_error("engine task failed");
  } catch (const std::runtime_error&) {
  }
  stop_engine_for_install(*w.test.app);  // no throw, no change
  EXPECT_TRUE(w.test.app->engine.poisoned());
}

TEST(LiveMix, SetGraphReplacesTheGraphOrChangesNothing) {
  TestApp test;
  EXPECT_EQ(test.call("set_graph", R"({"graph":{"buses":[{"gain":0.5},{},{},{},{},{},{},{}]}})").json, "null");
  // 0.5 has an exact binary form, so comparing floats for equality is sound here.
  EXPECT_EQ((*test.app->shared->graph.lock().value()).buses[0].gain, 0.5f);
  // Seven strips instead of eight fail the whole argument. This and the missing key below must
  // leave the gain of 0.5 from the first call in place.
  EXPECT_EQ(test.call("set_graph", R"({"graph":{"strips":[{},{},{},{},{},{},{}]}})").json,
            failure_json("invalid args `graph` for command `set_graph`: invalid length 7, expected an array of length 8"));
  EXPECT_EQ(test.call("set_graph", "{}").json,
            failure_json("invalid args `graph` for command `set_graph`: command set_graph missing required key graph"));
  EXPECT_EQ((*test.app->shared->graph.lock().value()).buses[0].gain, 0.5f);
}

TEST(LiveMix, MetersTakeThePeaksOnce) {
  TestApp test;
  // Peaks 0 to 7 belong to the strips and 8 to 15 to the buses, so index 8 shows as bus 0 and
  // index 15 as bus 7. The 1.5 comes through as it is, not cut to 1.
  vindle_io::raise_peak(*test.app->shared, 0, 0.5f);
  vindle_io::raise_peak(*test.app->shared, 8, 0.25f);
  vindle_io::raise_peak(*test.app->shared, 15, 1.5f);
  EXPECT_EQ(test.call("meters").json,
            R"({"strips":[0.5,0.0,0.0,0.0,0.0,0.0,0.0,0.0],"buses":[0.25,0.0,0.0,0.0,0.0,0.0,0.0,1.5]})");
  // Reading the meters takes the peaks out, so a second call with nothing raised in between shows
  // zeros.
  EXPECT_EQ(test.call("meters").json,
            R"({"strips":[0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0],"buses":[0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0]})");
}

TEST(EngineCommands, NormalizeAnswersTheWholePreset) {
  TestApp test;
  // An empty preset is filled in with the defaults, so the answer is the text of a default Preset.
  EXPECT_EQ(test.call("normalize", R"({"preset":{}})").json, vindle_core::to_json_text(vindle_core::Preset{}));
  EXPECT_EQ(test.call("normalize", R"({"preset":{"sample_rate":-1}})").json,
            failure_json("invalid args `preset` for command `normalize`: invalid value: integer `-1`, expected u32"));
}

TEST(EngineCommands, DeviceCommandsPassTheDeviceLayerOn) {
  WithEngine w;
  w.devices->pairs = {{"Loop Cable 2", "Speakers (Loop Cable 2)", "Microphone (Loop Cable 2)"}};
  EXPECT_EQ(w.test.call("devices").json, R"({"inputs":["Mic"],"outputs":["Speakers"],"monitors":[]})");
  EXPECT_EQ(w.test.call("cables").json,
            R"j([{"name":"Loop Cable 2","playback":"Speakers (Loop Cable 2)","capture":"Microphone (Loop Cable 2)"}])j");
  EXPECT_EQ(w.devices->seen_lists, 2u);
  const Json assigned = json_of(w.test.call("auto_assign_cables", R"({"preset":{}})").json);
  // The answer is a pair: the preset and the number of cables assigned. The one cable's capture
  // side lands in inputs[5], counted from 0.
  ASSERT_TRUE(assigned.is_array());
  EXPECT_EQ(assigned[1], 1);
  EXPECT_EQ(assigned[0]["inputs"][5], "Microphone (Loop Cable 2)");
  // The converter gets this PC's device names: "mic" is matched to "Mic", "Desk" is noted.
  const char* const settings = R"({"xml":"<VBAudioVoicemeeterSettings><VoiceMeeterDeviceConfiguration>)"
                               R"(<InputDev index='1' name='mic'/><OutputDev index='1' name='Desk'/>)"
                               R"(</VoiceMeeterDeviceConfiguration>"})";
  // The settings file counts its devices from 1 and the preset from 0, so index 1 fills slot 0. A
  // device that isn't found leaves its slot null and adds a note to the second element of the
  // answer.
  const Json imported = json_of(w.test.call("import_voicemeeter", settings).json);
  ASSERT_TRUE(imported.is_array()) << imported.dump();
  EXPECT_EQ(imported[0]["inputs"][0], "Mic");
  EXPECT_EQ(imported[0]["outputs"][0], nullptr);
  ASSERT_EQ(imported[1].size(), 2u);
  EXPECT_EQ(imported[1][0], "\"Desk\" is not on this PC; pick a device for that slot.");
  EXPECT_EQ(w.test.call("import_voicemeeter", R"({"xml":"<VBAudioVoicemeeterSettings/>"})").json,
            failure_json("the file has no device section; is it a complete VoiceMeeter export?"));

  // From here on the device list fails, and the commands that need it must pass on the layer's
  // message unchanged.
  w.devices->lists = vindle_core::fail("no sound system");
  for (const char* command : {"devices", "cables"}) EXPECT_EQ(w.test.call(command).json, failure_json("no sound system"));
  EXPECT_EQ(w.test.call("auto_assign_cables", R"({"preset":{}})").json, failure_json("no sound system"));
  // The device list comes first, even for a valid settings file.
  EXPECT_EQ(w.test.call("import_voicemeeter", settings).json, failure_json("no sound system"));
}

TEST(EngineCommands, OverTheSimulatedDevices) {
  TestApp test;
  // No device named: an engine with only its mixer thread, at the preset's rate.
  EXPECT_EQ(test.call("start", R"({"preset":{"sample_rate":44100}})").json, "[]");
  Json status = json_of(test.call("status").json);
  EXPECT_EQ(status["running"], true);
  EXPECT_EQ(status["rate"], 44100);
  EXPECT_EQ(status["net"], Json::array());
  // A named device that is not there is skipped with the device layer's warning.
  EXPECT_EQ(test.call("start", R"({"preset":{"inputs":["Mic",null,null,null,null,null,null,null]}})").json,
            R"(["Mic was skipped: no such device: Mic."])");
  // This preset names no rate, so the default of 48000 applies, not the 44100 of the engine before
  // it.
  EXPECT_EQ(json_of(test.call("status").json)["rate"], 48000);
  // 7999 is one below the lowest rate accepted.
  EXPECT_EQ(test.call("start", R"({"preset":{"sample_rate":7999}})").json,
            failure_json("sample rate 7999 Hz is out of range (8000 to 192000 Hz)"));
  EXPECT_EQ(json_of(test.call("status").json)["running"], false);  // the old engine is gone too
  EXPECT_EQ(test.call("devices").json, R"({"inputs":[],"outputs":[],"monitors":[]})");
  EXPECT_EQ(test.call("cables").json, "[]");
  // With no cable to assign, the preset comes back unchanged with a count of 0.
  EXPECT_EQ(test.call("auto_assign_cables", R"({"preset":{}})").json,
            "[" + vindle_core::to_json_text(vindle_core::Preset{}) + ",0]");
  EXPECT_EQ(test.call("stop").json, "null");
}

TEST(ScanCommands, ParseTheBindAddressFirst) {
  WithEngine w;
  // A bind text of only spaces counts as none given, and the scan runs on 0.0.0.0.
  EXPECT_EQ(w.test.call("vban_scan", R"({"port":6980,"bind":"  "})").json, "[]");
  EXPECT_EQ(w.devices->scanned, std::make_tuple(std::string("0.0.0.0"), std::uint16_t{6980}, 1500L));
  // The address is trimmed before it is parsed, so the message shows it without the spaces around
  // it.
  EXPECT_EQ(w.test.call("vban_scan", R"({"port":6981,"bind":" 999.1.1.1 "})").json,
            failure_json("network adapter address 999.1.1.1 is not an IP: invalid IP address syntax"));
  // The port is still that of the first scan: the bad address was refused before the device layer
  // was reached.
  EXPECT_EQ(std::get<1>(w.devices->scanned), 6980);  // nothing was bound
  EXPECT_EQ(w.test.call("peers", R"({"bind":"abc"})").json,
            failure_json("network adapter address abc is not an IP: invalid IP address syntax"));
}

TEST(RemoteSlot, StartStopAndStatus) {
  // The simulated world sets the PC's address and the port in use, so the link and the failure
  // below come out the same on any machine.
  TempWorld world(R"({"local_ipv4":"192.168.1.20","busy_ports":[9000]})");
  TestApp test(world.platform());
  EXPECT_EQ(test.call("remote_status").json, R"({"running":false,"url":"","qr_svg":"","clients":0})");
  const std::string code = "00112233445566778899aabbccddeeff";
  const std::string start = R"({"port":8686,"token":")" + code + R"("})";
  const Json first = json_of(test.call("remote_start", start).json);
  EXPECT_EQ(first["running"], true);
  EXPECT_EQ(first["url"], "http://192.168.1.20:8686/?t=" + code);
  EXPECT_TRUE(first["qr_svg"].get<std::string>().starts_with("<svg "));
  EXPECT_EQ(first["clients"], 0);
  // Started twice in a row with the link's code: the same link.
  EXPECT_EQ(json_of(test.call("remote_start", start).json), first);
  // A bad address changes nothing.
  EXPECT_EQ(test.call("remote_start", R"({"port":8687,"bind":"abc"})").json,
            failure_json("network adapter address abc is not an IP: invalid IP address syntax"));
  // Compares the whole status, link and QR code included, so the remote that ran before the bad
  // address is shown to be untouched.
  EXPECT_EQ(json_of(test.call("remote_status").json), first);
  // A port in use: the old remote is gone and none runs.
  EXPECT_EQ(test.call("remote_start", R"({"port":9000})").json,
            failure_json("cannot listen on port 9000 (another app may use it): Address already in use (os error 98)"));
  EXPECT_EQ(json_of(test.call("remote_status").json)["running"], false);
  // Starts without a token, which the command accepts. Nothing is running at this point, because
  // the failed start on port 9000 had already removed the old remote.
  ASSERT_TRUE(test.call("remote_start", R"({"port":8686})").ok);
  EXPECT_EQ(test.call("remote_stop").json, "null");
  // A second stop finds nothing to stop and answers null as well.
  EXPECT_EQ(test.call("remote_stop").json, "null");
  EXPECT_EQ(json_of(test.call("remote_status").json)["running"], false);
}

TEST(Flags, StoreWhatThePageSends) {
  TestApp test;
  // Both flags are on in a new App, so the calls below really change them.
  EXPECT_TRUE(test.app->discoverable->load());
  EXPECT_TRUE(test.app->close_to_tray->load());
  EXPECT_EQ(test.call("set_discoverable", R"({"on":false})").json, "null");
  EXPECT_EQ(test.call("set_close_to_tray", R"({"on":false})").json, "null");
  EXPECT_FALSE(test.app->discoverable->load());
  EXPECT_FALSE(test.app->close_to_tray->load());
  // A text is not turned into a boolean: "no" is refused, not read as false.
  EXPECT_EQ(test.call("set_discoverable", R"({"on":"no"})").json,
            failure_json("invalid args `on` for command `set_discoverable`: invalid type: string \"no\", expected a boolean"));
}

// The page asks whether a tray shows the icon: the switch to keep running there means nothing
// while none does. The wish and the tray are apart: neither changes the other.
TEST(Flags, TrayShownAnswersWhatTheShellKeeps) {
  TestApp test;
  EXPECT_EQ(test.call("tray_shown").json, "false");
  // The test sets the flag itself, in the shell's place.
  test.app->tray_shown = true;
  EXPECT_EQ(test.call("tray_shown").json, "true");
  EXPECT_EQ(test.call("set_close_to_tray", R"({"on":false})").json, "null");
  EXPECT_EQ(test.call("tray_shown").json, "true");
  test.app->tray_shown = false;
  // Still off from the command above, though tray_shown has changed since.
  EXPECT_FALSE(test.app->close_to_tray->load());
  EXPECT_EQ(test.call("tray_shown").json, "false");
}

TEST(PublishedState, HoldsTheLastValueWhateverItIs) {
  TestApp test;
  EXPECT_TRUE(test.app->published_state->lock().value()->is_null());
  EXPECT_EQ(test.call("publish_state", R"({"state":{"strips":[1]}})").json, "null");
  // A null state is a value like any other and must replace the strips stored just before. Leaving
  // the key out, as in the last call, is an error instead.
  EXPECT_EQ(test.call("publish_state", R"({"state":null})").json, "null");
  EXPECT_TRUE(test.app->published_state->lock().value()->is_null());
  EXPECT_EQ(test.call("publish_state").json,
            failure_json("invalid args `state` for command `publish_state`: command publish_state missing required key state"));
}

TEST(UpdateProgress, ReadsBothCounters) {
  TestApp test;
  EXPECT_EQ(test.call("update_progress").json, "[0,0]");
  auto& progress = test.handle.state<update::Progress>().value().get();
  progress.downloaded = 4096;
  // The largest unsigned 64-bit value. It has to reach the page's JSON digit for digit, which a
  // detour through a floating-point number would not allow.
  progress.total = 18446744073709551615ull;
  EXPECT_EQ(test.call("update_progress").json, "[4096,18446744073709551615]");
  EXPECT_EQ(test.call("app_version").json, R"("0.1.1")");
}

TEST(ManagedState, ACommandBeforeRegistrationAnswersTheSentence) {
  // A bare handle without an App, unlike the one TestApp sets up, so the command finds no state to
  // work on.
  AppHandle handle(make_sim_platform(std::nullopt));
  std::promise<Reply> reply;
  auto answered = reply.get_future();
  // The dispatch itself succeeds, because the name is known; the failure arrives through the
  // responder. The lambda refers to the local promise, which is still there when the answer comes,
  // since get() below waits for it.
  ASSERT_TRUE(dispatch_command(handle, Invocation{"meters", Payload(Json::object()),
                                                   Responder([&](Reply r) { reply.set_value(std::move(r)); })}));
  EXPECT_EQ(answered.get().json, failure_json("state() called before manage() for vindle::App"));
  handle.manage(new_default_app());
  // The handle takes one object of each type, so a second App is refused with an exception and
  // does not replace the first.
  EXPECT_THROW(handle.manage(new_default_app()), FatalFailure);
}
