// The command names: all 52 reach a handler; every near-miss is not handled and is answered once
// with the not-found sentence.

#include <cctype>
#include <set>

#include "vindle_testing/test_app.hpp"

using namespace vindle_test;

namespace {

// Both sets are written out by hand rather than built from the table, so a command added, dropped
// or moved between kinds fails the test until its name is edited here too. The near-miss tests
// also use them to tell whether a cut name is a real command.
const std::set<std::string_view> SYNCHRONOUS{
    "start",       "stop",         "meters",          "normalize",        "import_voicemeeter", "auto_assign_cables",
    "update_progress", "app_version", "set_graph",     "status",           "set_hotkeys",        "poll_events",
    "remote_start", "remote_stop",  "remote_status",   "publish_state",    "set_discoverable",   "set_close_to_tray",
    "tray_shown",  "cables",      "devices",      "adapters"};

const std::set<std::string_view> ASYNCHRONOUS{
    "voicemeeter_files", "voicemeeter_running", "save_file",          "set_autostart",         "firewall_status",
    "allow_firewall",    "set_app_volume",      "set_app_mute",       "set_app_device",        "media",
    "media_cmd",         "install_update",      "check_update",       "pc_call",               "vban_scan",
    "apps",              "peers",               "create_cable",       "remove_cable",          "rename_cable",
    "create_cables",     "list_vw_cables",      "driver_status",      "install_driver",        "set_default_playback",
    "set_default_recording", "restore_default_playback", "restore_default_recording", "default_status",
    "get_autostart"};

}  // namespace

TEST(CommandTable, HoldsTheFiftyTwoCommandsWithTheirKinds) {
  std::set<std::string_view> seen;
  for (const CommandInfo& info : command_names()) {
    EXPECT_TRUE(seen.insert(info.name).second) << info.name << " twice";
    const bool sync = SYNCHRONOUS.contains(info.name);
    EXPECT_TRUE(sync || ASYNCHRONOUS.contains(info.name)) << info.name;
    // A name found in neither set has already failed the line above; here it counts as Async, so
    // it may report a second failure for its kind.
    EXPECT_EQ(info.kind, sync ? CommandKind::Sync : CommandKind::Async) << info.name;
  }
  // 22 synchronous and 30 asynchronous names make 52. A new command changes this number together
  // with one of the sets.
  EXPECT_EQ(seen.size(), 52u);
  // Both ways: a name expected here but missing from the table fails as well.
  for (const auto* kind : {&SYNCHRONOUS, &ASYNCHRONOUS}) {
    for (const auto& name : *kind) EXPECT_TRUE(seen.contains(name)) << name << " is not in the table";
  }
}

// One app serves the whole loop, so each command runs in the state left by those before it in
// table order. That is why only handling and the reply count are checked, not success.
TEST(CommandTable, EveryNameIsHandledAndAnsweredOnce) {
  TestApp test;
  for (const CommandInfo& info : command_names()) {
    // An argument that no command reads: every call is answered (value or sentence).
    const Outcome outcome = test.call(info.name, R"({"unread":1})");
    EXPECT_TRUE(outcome.handled) << info.name;
    EXPECT_EQ(outcome.replies, 1) << info.name;
  }
}

TEST(CommandTable, NearMissesAreNotHandled) {
  TestApp test;
  for (const CommandInfo& info : command_names()) {
    const std::string name(info.name);
    std::vector<std::string> misses;
    for (std::size_t i = 0; i < name.size(); ++i) {
      // The underscore is skipped because toupper leaves it as it is, and the supposed miss would
      // then be the command itself.
      if (!std::isalpha(static_cast<unsigned char>(name[i]))) continue;
      std::string upper = name;
      upper[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(upper[i])));
      misses.push_back(upper);
    }
    // For "stop" the list ends up as "Stop", "sTop", "stOp", "stoP", "stop ", "sto" and "top".
    misses.push_back(name + " ");
    misses.push_back(name.substr(0, name.size() - 1));
    misses.push_back(name.substr(1));
    for (const std::string& miss : misses) {
      // "create_cables" without its last letter is "create_cable", which is a command.
      if (SYNCHRONOUS.contains(miss) || ASYNCHRONOUS.contains(miss)) continue;  // cutting can hit a real name
      const Outcome outcome = test.call(miss);
      EXPECT_FALSE(outcome.handled) << '"' << miss << '"';
      EXPECT_EQ(outcome.replies, 1) << '"' << miss << '"';
      EXPECT_FALSE(outcome.ok) << '"' << miss << '"';
      // The sentence must repeat the name as sent, with its odd capital or trailing space.
      EXPECT_EQ(outcome.json, failure_json(command_not_found(miss))) << '"' << miss << '"';
    }
  }
}

TEST(CommandTable, NamesOfOtherLengthsAreRefused) {
  TestApp test;
  // "app" is one byte shorter than the shortest commands, "stop" and "apps"; 26 bytes is one more
  // than the longest, "restore_default_recording".
  const std::vector<std::string> names{
      "app",                         // 3 bytes
      "restore_default_recordings",  // 26
      "app_versio",                  // 10
      "restore_default_playbac",     // 23
      "remote_start_remote_st",      // 22
      "",
  };
  for (const std::string& name : names) {
    if (SYNCHRONOUS.contains(name) || ASYNCHRONOUS.contains(name)) continue;  // a command of that name came later
    EXPECT_FALSE(test.call(name).handled) << '"' << name << '"';
  }
}

TEST(CommandTable, TheShellSentenceForAnUnknownName) {
  EXPECT_EQ(command_not_found("App_version"), "Command App_version not found");
}
