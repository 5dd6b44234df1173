// The firewall layer against stand-ins for firewalld's and ufw's tools, found by name on a
// search path of the test's own, through the real process runner.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "discover/firewall.hpp"
#include "platform/linux/firewall_tools.hpp"
#include "platform/linux/process_runner.hpp"
#include "temp_folder.hpp"
#include "vindle_io/net/udp_socket.hpp"

namespace {

namespace fs = std::filesystem;
using namespace vindle_ui;
using vindle_ui::platform::testing::TempFolder;

// Each test gets its own folder. Its bin is the search path handed to the tools and ufw_conf the
// settings file, so a test has just the firewall programs that an install method put there. Both
// paths are built from folder and must stay declared after it.
class Firewall : public testing::Test {
 protected:
  TempFolder folder;
  fs::path bin = fs::path(folder.path()) / "bin";
  fs::path ufw_conf = fs::path(folder.path()) / "ufw.conf";

  void SetUp() override { fs::create_directory(bin); }

  discover::FirewallTools tools() { return linux_platform::linux_firewall_tools(bin.string(), ufw_conf); }

  void install_firewalld(const std::string& zone, const std::string& open = "") {
    fs::copy_file(VINDLE_FAKE_FIREWALL_CMD, bin / "firewall-cmd");
    fs::permissions(bin / "firewall-cmd", fs::perms::owner_all);
    write(bin / "zone", zone + "\n");
    write(bin / "open", open);
  }
  // The script appends its arguments to ufw.log next to itself, so the log exists only if
  // something ran it. Whether ufw counts as active is decided by the ENABLED line alone.
  void install_ufw(bool enabled) {
    write(bin / "ufw", "#!/bin/sh\necho \"$*\" >> \"$(dirname \"$0\")/ufw.log\"\n");
    fs::permissions(bin / "ufw", fs::perms::owner_all);
    write(ufw_conf, std::string("# /etc/ufw/ufw.conf\n\nENABLED=") + (enabled ? "yes" : "no") + "\nLOGLEVEL=low\n");
  }
  static void write(const fs::path& path, const std::string& text) { std::ofstream(path) << text; }
  // A file that does not exist reads as an empty string.
  std::string read(const std::string& name) {
    std::ifstream file(bin / name);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  }
};

// One open port of the two is not enough, and with 8686 asked for, an open 8687 does not count.
TEST_F(Firewall, FirewalldAllowsOnlyWhenBothPortsAreOpen) {
  struct Case {
    std::string open;
    bool allowed;
  };
  for (const Case& c : {Case{"", false}, Case{"8686/tcp\n", false}, Case{"6990/udp\n", false},
                        Case{"8686/tcp\n6990/udp\n", true}, Case{"8687/tcp\n6990/udp\n", false}}) {
    install_firewalld("home", c.open);
    EXPECT_EQ(discover::check_firewall(tools(), 8686).allowed, c.allowed) << c.open;
    fs::remove(bin / "firewall-cmd");
  }
  install_firewalld("home", "9000/tcp\n6990/udp\n");
  // The cases above have filled the log; it starts afresh so that the comparison covers a single
  // check.
  fs::remove(bin / "argv.log");
  EXPECT_TRUE(discover::check_firewall(tools(), 9000).allowed);  // the running remote's port
  EXPECT_EQ(read("argv.log"), "--state\n--query-port=9000/tcp\n--query-port=6990/udp\n--get-default-zone\n");
}

// Zone names are compared with case: "Public" is not taken for "public".
TEST_F(Firewall, UntrustedDefaultZonesCountAsPublic) {
  for (const auto& [zone, public_network] : std::vector<std::pair<std::string, bool>>{
           {"public", true}, {"external", true}, {"dmz", true}, {"block", true}, {"drop", true},
           {"home", false}, {"work", false}, {"internal", false}, {"trusted", false}, {"Public", false}}) {
    install_firewalld(zone);
    EXPECT_EQ(discover::check_firewall(tools(), 8686).network_public, public_network) << zone;
    fs::remove(bin / "firewall-cmd");
  }
}

// The change is made for the running firewall first and then permanently. The result comes from
// querying the ports again, not from the success of the two commands.
TEST_F(Firewall, AddingOpensBothPortsNowAndForGood) {
  install_firewalld("public");
  const auto added = discover::add_firewall_rule(tools(), 43210);
  ASSERT_TRUE(added) << added.error();
  EXPECT_TRUE(added.value().allowed);
  EXPECT_TRUE(added.value().network_public);
  EXPECT_EQ(read("argv.log"),
            "--state\n"
            "--add-port=43210/tcp --add-port=6990/udp\n"
            "--add-port=43210/tcp --add-port=6990/udp --permanent\n"
            "--query-port=43210/tcp\n--query-port=6990/udp\n--get-default-zone\n");
}

// A declined first change stops everything, so neither the permanent change nor a query follows.
// When the change is ignored, both commands run and only the query afterwards reveals the closed
// port; with tcp closed, udp is not asked for.
TEST_F(Firewall, AFailedChangeSaysWhyAndGoesNoFurther) {
  struct Case {
    const char* marker;  // the stand-in's behaviour
    const char* error;
    const char* argv;  // what was run
  };
  for (const Case& c :
       {Case{"decline", "the system did not allow the change (the admin prompt was declined)",
             "--state\n--add-port=8686/tcp --add-port=6990/udp\n"},
        Case{"ignore", "the firewall rule was not added",
             "--state\n--add-port=8686/tcp --add-port=6990/udp\n--add-port=8686/tcp --add-port=6990/udp --permanent\n"
             "--query-port=8686/tcp\n--get-default-zone\n"}}) {
    install_firewalld("home");
    write(bin / c.marker, "");
    const auto added = discover::add_firewall_rule(tools(), 8686);
    ASSERT_FALSE(added) << c.marker;
    EXPECT_EQ(added.error(), c.error);
    EXPECT_EQ(read("argv.log"), c.argv);
    // The marker and the log would otherwise carry over into the next case; zone and open are
    // overwritten by the next install.
    for (const char* name : {"firewall-cmd", "argv.log", c.marker}) fs::remove(bin / name);
  }
}

// The open ports and the public zone are set up to show that they are not consulted: after --state
// nothing more is asked.
TEST_F(Firewall, StoppedFirewalldIsNotUsed) {
  install_firewalld("public", "8686/tcp\n6990/udp\n");
  write(bin / "state", "252");  // "not running"
  const auto status = discover::check_firewall(tools(), 8686);
  EXPECT_TRUE(status.allowed);  // nothing else blocks
  EXPECT_FALSE(status.network_public);
  EXPECT_EQ(read("argv.log"), "--state\n");
}

// With the program present and ENABLED=yes the check answers "not allowed" without asking ufw.
// Adding a rule fails with the commands for the user to run, built from the port passed in, here
// 9123.
TEST_F(Firewall, ActiveUfwIsUnreadableAndNamesTheCommands) {
  install_ufw(true);
  const auto status = discover::check_firewall(tools(), 8686);
  EXPECT_FALSE(status.allowed);
  EXPECT_FALSE(status.network_public);
  const auto added = discover::add_firewall_rule(tools(), 9123);
  ASSERT_FALSE(added);
  EXPECT_EQ(added.error(), "ufw is active: run sudo ufw allow 9123/tcp and sudo ufw allow 6990/udp");
  EXPECT_FALSE(fs::exists(bin / "ufw.log"));  // ufw itself is never run
}

// Adding a rule without an active firewall succeeds and changes nothing. ufw counts only when it
// is both installed and enabled, so each half is taken away in turn.
TEST_F(Firewall, WithoutAFirewallNothingRunsAndEverythingIsAllowed) {
  install_ufw(false);  // installed but disabled
  for (const auto& status : {discover::check_firewall(tools(), 8686), discover::add_firewall_rule(tools(), 8686).value()}) {
    EXPECT_TRUE(status.allowed);
    EXPECT_FALSE(status.network_public);
  }
  fs::remove(bin / "ufw");
  write(ufw_conf, "ENABLED=yes\n");  // a leftover configuration without the program
  EXPECT_TRUE(discover::check_firewall(tools(), 8686).allowed);
}

// A non-zero exit code is still a result; only a program that cannot be started is an error. The
// script's "noise" on stderr must not appear in the output.
TEST(ProcessRunner, RunsByNameWithArgvAndCapturesOutput) {
  TempFolder folder;
  const fs::path script = fs::path(folder.path()) / "echo-args";
  std::ofstream(script) << "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]' \"$a\"; done\necho >&2 noise\nexit 3\n";
  fs::permissions(script, fs::perms::owner_all);
  // a shell would split or expand these; argv keeps each one whole
  const auto run = linux_platform::run_program({"echo-args", "a b", "$(touch x)", "*;"}, folder.path());
  ASSERT_TRUE(run) << run.error();
  EXPECT_EQ(run.value().output, "[a b][$(touch x)][*;]");
  EXPECT_EQ(run.value().exit_code, 3);
  // A shell would have run the touch and left this file in the working directory.
  EXPECT_FALSE(fs::exists("x"));
  const auto missing = linux_platform::run_program({"no-such-tool"}, folder.path());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), vindle_io::system_error_text(ENOENT));
}

}  // namespace
