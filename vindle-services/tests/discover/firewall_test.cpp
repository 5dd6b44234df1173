// The firewall layer against stand-ins for firewalld's and ufw's tools, found by name on a
// search path of the test's own, through the real process runner.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "discover/firewall.hpp"
#include "linux/firewall_tools.hpp"
#include "linux/process_runner.hpp"
#include "vindle_io/net/udp_socket.hpp"
#include "vindle_testing/temp_folder.hpp"

namespace {

namespace fs = std::filesystem;
using namespace vindle;
using vindle_test::TempFolder;

// Gives each test a temporary folder that plays the whole system: its bin folder is the search
// path on which the tools are looked up, and two files in it replace ufw's settings and the
// kernel's route table. A test first installs the tools it wants, then calls check_firewall or
// add_firewall_rule with tools(), and last compares the status and the log of commands the scripts
// left behind. A tool that is not installed in bin counts as absent, so the install order and the
// removals between cases decide which firewall is found.
class Firewall : public testing::Test {
 protected:
  // Has to stay the first member: members are initialised in the order they are declared, and the
  // three paths below are built from folder.path().
  TempFolder folder;
  fs::path bin = fs::path(folder.path()) / "bin";
  fs::path ufw_conf = fs::path(folder.path()) / "ufw.conf";
  // Not created by SetUp. Without a call to default_route_via there is no such file, and the
  // firewalld tests then expect the default zone to be asked for instead of an interface's zone.
  fs::path route_table = fs::path(folder.path()) / "route";

  void SetUp() override { fs::create_directory(bin); }

  // Builds a new value at each call, so a test can change a member such as administrator in its
  // own copy without touching later calls.
  discover::FirewallTools tools() { return linux_platform::linux_firewall_tools(bin.string(), ufw_conf, route_table); }

  // default_zone: firewalld's default; interfaces: "name zone" lines; open: "zone port/proto" lines.
  void install_firewalld(const std::string& default_zone, const std::string& open = "",
                         const std::string& interfaces = "") {
    // Tests install again for each case of a loop, and copy_file would throw on the second round
    // without overwrite_existing.
    fs::copy_file(VINDLE_FAKE_FIREWALL_CMD, bin / "firewall-cmd", fs::copy_options::overwrite_existing);
    fs::permissions(bin / "firewall-cmd", fs::perms::owner_all);
    write(bin / "zone", default_zone + "\n");
    // Rewritten at each install, so ports opened by an earlier case do not count in the next one.
    // The fake tool appends to this file when a port is added.
    write(bin / "open", open);
    write(bin / "interfaces", interfaces);
    // Starts the log afresh, so argv.log holds just the commands run since this install.
    // fs::remove returns false, without throwing, when there is no log yet.
    fs::remove(bin / "argv.log");
  }
  // Makes interface the one default route: destination and mask are both 00000000, and flags 0003
  // include the lowest bit, which marks a route as up. A second call replaces the table rather
  // than adding a route.
  void default_route_via(const std::string& interface) {
    write(route_table,
          "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n" + interface +
              "\t00000000\t0101A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n");
  }
  // The program is installed in both states and just the ENABLED line differs, so a test can tell
  // "installed" from "active". The script logs its arguments to ufw.log, and the absence of that
  // log later proves that it was not run.
  void install_ufw(bool enabled) {
    write(bin / "ufw", "#!/bin/sh\necho \"$*\" >> \"$(dirname \"$0\")/ufw.log\"\n");
    fs::permissions(bin / "ufw", fs::perms::owner_all);
    write(ufw_conf, std::string("# /etc/ufw/ufw.conf\n\nENABLED=") + (enabled ? "yes" : "no") + "\nLOGLEVEL=low\n");
  }
  // A rule lister (nft, iptables) that prints rules and ends with exit_code.
  void install_lister(const std::string& name, int exit_code, const std::string& rules) {
    write(bin / (name + ".out"), rules);
    // The rules are printed from a file beside the script instead of being written into it, so
    // quotes, tabs and $ in them need no shell escaping. The exit code comes after the output, so
    // a refused lister can print its message and still fail.
    write(bin / name, "#!/bin/sh\ncat \"$(dirname \"$0\")/" + name + ".out\"\nexit " + std::to_string(exit_code) + "\n");
    fs::permissions(bin / name, fs::perms::owner_all);
  }
  // Opening truncates, so a write replaces the old content. The temporary stream is closed at the
  // end of the statement, which puts the bytes in the file before a tool is started.
  static void write(const fs::path& path, const std::string& text) { std::ofstream(path) << text; }
  // Gives an empty string for a missing file as well as for an empty one, so comparing with ""
  // does not prove that the file exists.
  std::string read(const std::string& name) {
    std::ifstream file(bin / name);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  }
};

TEST_F(Firewall, FirewalldAllowsOnlyWhenBothPortsAreOpenInTheActiveZone) {
  struct Case {
    std::string open;
    bool allowed;
  };
  default_route_via("wlp2s0");
  // One open port is not enough, and neither is a neighbouring one: with 8687/tcp and 6990/udp
  // open, 8686/tcp is still closed. The default route goes via wlp2s0, which is in zone home, so
  // ports open in public do not help.
  for (const Case& c : {Case{"", false}, Case{"home 8686/tcp\n", false}, Case{"home 6990/udp\n", false},
                        Case{"home 8686/tcp\nhome 6990/udp\n", true}, Case{"home 8687/tcp\nhome 6990/udp\n", false},
                        // open in the default zone, but the connection's interface is in another
                        Case{"public 8686/tcp\npublic 6990/udp\n", false}}) {
    install_firewalld("public", c.open, "wlp2s0 home\n");
    EXPECT_EQ(discover::check_firewall(tools(), {8686, {}}).allowed, c.allowed) << c.open;
  }
  // The TCP port asked about comes from the caller, while discovery's 6990/udp is added by the
  // check itself: the port list passed here is empty and the log still shows the query.
  install_firewalld("public", "home 9000/tcp\nhome 6990/udp\n", "wlp2s0 home\n");
  const auto status = discover::check_firewall(tools(), {9000, {}});  // the running remote's port
  EXPECT_TRUE(status.allowed);
  EXPECT_EQ(status.how_to_check, "");
  // Fixes the order of the commands: first whether firewalld runs, then the zone of the default
  // route's interface, then one query for each port in that zone, TCP before UDP.
  EXPECT_EQ(read("argv.log"),
            "--state\n--get-zone-of-interface=wlp2s0\n--zone=home --query-port=9000/tcp\n"
            "--zone=home --query-port=6990/udp\n");
}

TEST_F(Firewall, TheActiveConnectionsZoneSaysWhetherTheNetworkIsPublic) {
  struct Case {
    std::string default_zone;
    std::string interfaces;
    bool route;  // a default route via eth0
    bool public_network;
  };
  // The zone of the interface on the default route goes before the default zone, in both
  // directions: home with eth0 in public is public, and public with eth0 in home is not. If eth0
  // has no zone line, or no route names an interface, the default zone decides. "Public" is not
  // public because zone names are compared with their case.
  for (const Case& c : {Case{"public", "", true, true}, Case{"external", "", true, true}, Case{"dmz", "", true, true},
                        Case{"block", "", true, true}, Case{"drop", "", true, true}, Case{"home", "", true, false},
                        Case{"work", "", true, false}, Case{"internal", "", true, false},
                        Case{"trusted", "", true, false}, Case{"Public", "", true, false},
                        Case{"home", "eth0 public\n", true, true}, Case{"public", "eth0 home\n", true, false},
                        Case{"public", "wlan0 home\n", true, true},  // another interface's zone
                        Case{"public", "eth0 home\n", false, true}}) {
    install_firewalld(c.default_zone, "", c.interfaces);
    // The route table outlives an iteration, so the case without a route has to delete the one
    // left by the case before it.
    if (c.route) default_route_via("eth0");
    else fs::remove(route_table);
    EXPECT_EQ(discover::check_firewall(tools(), {8686, {}}).network_public, c.public_network)
        << c.default_zone << " / " << c.interfaces << " / " << c.route;
  }
}

// A change in firewalld's running rules is lost at a restart, and one made with --permanent does
// not act until a reload, so both have to be made.
TEST_F(Firewall, AddingOpensBothPortsInTheActiveZoneNowAndForGood) {
  default_route_via("eth0");
  install_firewalld("public", "", "eth0 home\n");
  const auto added = discover::add_firewall_rule(tools(), {43210, {}}, false);
  ASSERT_TRUE(added) << added.error();
  EXPECT_TRUE(added.value().allowed);
  EXPECT_FALSE(added.value().network_public);
  // Both ports go into one command, so they are opened in a single request. After the running and
  // the permanent change the ports are queried again, and the returned status rests on those
  // answers rather than on the commands having succeeded.
  EXPECT_EQ(read("argv.log"),
            "--state\n--get-zone-of-interface=eth0\n"
            "--zone=home --add-port=43210/tcp --add-port=6990/udp\n"
            "--zone=home --add-port=43210/tcp --add-port=6990/udp --permanent\n"
            "--zone=home --query-port=43210/tcp\n--zone=home --query-port=6990/udp\n");
  // Two ports in each of two commands make four lines. They are in home, the zone of eth0, and not
  // in the default zone public.
  EXPECT_EQ(read("open"), "home 43210/tcp\nhome 6990/udp\nhome 43210/tcp\nhome 6990/udp\n");
}

TEST_F(Firewall, APublicZoneIsOpenedOnlyWhenThePublicChoiceIsTicked) {
  default_route_via("eth0");
  install_firewalld("home", "", "eth0 public\n");
  // The default zone is home, but eth0 is in public, and that is the zone the refusal is about.
  // The refusal comes before any --add-port, which the empty "open" file shows.
  const auto refused = discover::add_firewall_rule(tools(), {8686, {}}, false);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            "this network is in firewalld's public zone, meant for public networks: tick \"Also allow on this "
            "network\" to allow Auravindle on it");
  EXPECT_EQ(read("open"), "");  // nothing was changed

  // The same request with the last argument true goes through. The status still calls the network
  // public, since consent opens the ports without changing what kind of zone it is.
  const auto added = discover::add_firewall_rule(tools(), {8686, {}}, true);
  ASSERT_TRUE(added) << added.error();
  EXPECT_TRUE(added.value().allowed);
  EXPECT_TRUE(added.value().network_public);
  EXPECT_EQ(read("open"), "public 8686/tcp\npublic 6990/udp\npublic 8686/tcp\npublic 6990/udp\n");
}

TEST_F(Firewall, AFailedChangeSaysWhyAndGoesNoFurther) {
  struct Case {
    const char* marker;  // the stand-in's behaviour
    const char* error;
    const char* argv;  // what was run
  };
  // No route table exists here, so the default zone is asked for. A declined first change ends the
  // work before the permanent one is tried. With "ignore" both changes run but nothing opens, and
  // the query afterwards finds that out; it stops at the first closed port, so 6990/udp is not
  // queried.
  for (const Case& c :
       {Case{"decline", "the system did not allow the change (the admin prompt was declined)",
             "--state\n--get-default-zone\n--zone=home --add-port=8686/tcp --add-port=6990/udp\n"},
        Case{"ignore", "the firewall rule was not added",
             "--state\n--get-default-zone\n--zone=home --add-port=8686/tcp --add-port=6990/udp\n"
             "--zone=home --add-port=8686/tcp --add-port=6990/udp --permanent\n"
             "--zone=home --query-port=8686/tcp\n"}}) {
    install_firewalld("home");
    write(bin / c.marker, "");
    const auto added = discover::add_firewall_rule(tools(), {8686, {}}, true);
    ASSERT_FALSE(added) << c.marker;
    EXPECT_EQ(added.error(), c.error);
    EXPECT_EQ(read("argv.log"), c.argv);
    // install_firewalld does not clear the markers, so this one would still act in the next case.
    fs::remove(bin / c.marker);
  }
}

// firewall-cmd is not installed, so the search goes on to ufw, whose state is taken from
// ENABLED=yes in its settings file. The rules remain unknown, which is reported as not allowed
// together with the commands to run.
TEST_F(Firewall, ActiveUfwIsUnknownAndNamesTheCommands) {
  install_ufw(true);
  const auto status = discover::check_firewall(tools(), {8686, {}});
  EXPECT_FALSE(status.allowed);
  EXPECT_FALSE(status.network_public);
  EXPECT_EQ(status.how_to_check,
            "ufw is active and only an administrator can read its rules: check with sudo ufw status that 8686/tcp "
            "and 6990/udp are allowed, or allow them with sudo ufw allow 8686/tcp and sudo ufw allow 6990/udp");
  // The choice about public networks makes no difference with ufw: both values give the same
  // instructions, and the TCP port in them is the one passed in.
  for (const bool public_network : {false, true}) {
    const auto added = discover::add_firewall_rule(tools(), {9123, {}}, public_network);
    ASSERT_FALSE(added);
    EXPECT_EQ(added.error(), "ufw is active: run sudo ufw allow 9123/tcp and sudo ufw allow 6990/udp");
  }
  EXPECT_FALSE(fs::exists(bin / "ufw.log"));  // ufw itself is never run
}

// Without firewalld or an active ufw, the rules are what nft or iptables list: allowed only when
// they can be read and drop nothing.
TEST_F(Firewall, OtherPacketFiltersAreReadOrReportedUnknown) {
  const std::string unreadable =
      "only an administrator can read this computer's firewall rules: check with sudo nft list ruleset that "
      "incoming 8686/tcp and 6990/udp are not dropped";
  const std::string drops =
      "this computer's firewall drops some incoming traffic: check with sudo nft list ruleset that incoming "
      "8686/tcp and 6990/udp are let in";
  const std::string nft_accepting =
      "table inet filter {\n\tchain input {\n\t\ttype filter hook input priority filter; policy accept;\n\t}\n}\n";
  // The chain's policy alone makes this a dropping ruleset, even though its one rule accepts.
  const std::string nft_dropping =
      "table inet filter {\n\tchain input {\n\t\ttype filter hook input priority filter; policy drop;\n"
      "\t\tct state established,related accept\n\t}\n}\n";
  // What a lister program prints and how it exits. An exit code other than 0 means the rules could
  // not be read, whatever was printed.
  struct Lister {
    int exit_code;
    std::string rules;
  };
  // An unset lister means the program is not installed. The expected text also carries the
  // expected verdict, so a case cannot ask for an allowed status with instructions.
  struct Case {
    const char* name;
    std::optional<Lister> nft;
    std::optional<Lister> iptables;
    std::string how_to_check;  // empty: allowed
  };
  // Both listers have to agree before traffic counts as let in: an empty nft ruleset followed by
  // an iptables that exits with 4 is still unknown. Drop and reject rules count the same. The last
  // case has "dropped" in a comment, which must not be taken for the word drop.
  const std::vector<Case> cases = {
      {"no firewall tool at all", std::nullopt, std::nullopt, ""},
      {"nft refused", Lister{1, "Operation not permitted\n"}, std::nullopt, unreadable},
      {"empty ruleset", Lister{0, ""}, std::nullopt, ""},
      {"accepting ruleset", Lister{0, nft_accepting}, std::nullopt, ""},
      {"dropping policy", Lister{0, nft_dropping}, std::nullopt, drops},
      {"a reject rule", Lister{0, "table ip t {\n chain c {\n  tcp dport 8686 reject\n }\n}\n"}, std::nullopt, drops},
      {"nft read, iptables refused", Lister{0, ""}, Lister{4, ""}, unreadable},
      {"iptables accepting", std::nullopt, Lister{0, "-P INPUT ACCEPT\n-P FORWARD ACCEPT\n-P OUTPUT ACCEPT\n"}, ""},
      {"iptables dropping", std::nullopt, Lister{0, "-P INPUT DROP\n-A INPUT -i lo -j ACCEPT\n"},
       "this computer's firewall drops some incoming traffic: check with sudo iptables -S that incoming 8686/tcp "
       "and 6990/udp are let in"},
      {"iptables rejecting", std::nullopt,
       Lister{0, "-P INPUT ACCEPT\n-A INPUT -p udp -j REJECT --reject-with icmp-port-unreachable\n"},
       "this computer's firewall drops some incoming traffic: check with sudo iptables -S that incoming 8686/tcp "
       "and 6990/udp are let in"},
      {"a dropped-packet counter is no rule", Lister{0, "table ip t {\n counter packets 0 bytes 0 # dropped\n}\n"},
       std::nullopt, ""},
  };
  install_ufw(false);  // installed but disabled
  for (const Case& c : cases) {
    // Listers stay in bin between cases, so both are removed first; otherwise a case without nft
    // would read the ruleset of the case before it.
    for (const char* name : {"nft", "iptables"}) fs::remove(bin / name);
    if (c.nft) install_lister("nft", c.nft->exit_code, c.nft->rules);
    if (c.iptables) install_lister("iptables", c.iptables->exit_code, c.iptables->rules);
    const auto status = discover::check_firewall(tools(), {8686, {}});
    EXPECT_EQ(status.allowed, c.how_to_check.empty()) << c.name;
    EXPECT_FALSE(status.network_public) << c.name;
    EXPECT_EQ(status.how_to_check, c.how_to_check) << c.name;
    // For these filters adding does not change anything. It succeeds when the check already allows
    // the ports and otherwise fails with the very text the check gives.
    const auto added = discover::add_firewall_rule(tools(), {8686, {}}, true);
    if (c.how_to_check.empty()) {
      ASSERT_TRUE(added) << c.name << ": " << added.error();
      EXPECT_TRUE(added.value().allowed) << c.name;
    } else {
      ASSERT_FALSE(added) << c.name;
      EXPECT_EQ(added.error(), c.how_to_check) << c.name;
    }
  }
  EXPECT_FALSE(fs::exists(bin / "ufw.log"));
}

TEST_F(Firewall, StoppedFirewalldLeavesTheOtherFilters) {
  install_firewalld("public", "public 8686/tcp\npublic 6990/udp\n");
  // The fake firewall-cmd takes its answer to --state from this file.
  write(bin / "state", "252");  // "not running"
  // With firewalld stopped the verdict comes from this empty ruleset. The ports listed as open in
  // public are not consulted, and the public default zone does not make the network public, since
  // the log ends after --state.
  install_lister("nft", 0, "");
  const auto status = discover::check_firewall(tools(), {8686, {}});
  EXPECT_TRUE(status.allowed);
  EXPECT_FALSE(status.network_public);
  EXPECT_EQ(read("argv.log"), "--state\n");
}

// Incoming audio comes in on VBAN's port and the session's own ports: each is checked, opened
// and named with the remote's and discovery's, once, in order.
TEST_F(Firewall, TheAudioPortsAreCheckedOpenedAndNamedToo) {
  // Traced through, this becomes 8686/tcp, 6990/udp, 6980/udp, 7000/udp: the 0 is left out, the
  // second 6980 and the listed 6990 are not repeated, and the audio ports come in rising order
  // although 7000 was given first.
  const IncomingPorts ports{8686, {7000, 6980, 6980, 6990, 0}};
  default_route_via("eth0");
  install_firewalld("home", "home 8686/tcp\nhome 6990/udp\nhome 6980/udp\n", "eth0 home\n");
  EXPECT_FALSE(discover::check_firewall(tools(), ports).allowed);  // 7000/udp is not open
  // The check above has already logged its commands, and the comparison below is for those of the
  // add alone.
  fs::remove(bin / "argv.log");
  const auto added = discover::add_firewall_rule(tools(), ports, false);
  ASSERT_TRUE(added) << added.error();
  EXPECT_TRUE(added.value().allowed);
  EXPECT_EQ(read("argv.log"),
            "--state\n--get-zone-of-interface=eth0\n"
            "--zone=home --add-port=8686/tcp --add-port=6990/udp --add-port=6980/udp --add-port=7000/udp\n"
            "--zone=home --add-port=8686/tcp --add-port=6990/udp --add-port=6980/udp --add-port=7000/udp --permanent\n"
            "--zone=home --query-port=8686/tcp\n--zone=home --query-port=6990/udp\n"
            "--zone=home --query-port=6980/udp\n--zone=home --query-port=7000/udp\n");

  struct Case {
    const char* name;
    bool administrator;
    std::string how_to_check;
  };
  // With firewall-cmd gone and no ufw installed yet, the nft lister that refuses is the next thing
  // asked.
  fs::remove(bin / "firewall-cmd");
  install_lister("nft", 1, "Operation not permitted\n");
  for (const Case& c : {Case{"a user", false,
                             "only an administrator can read this computer's firewall rules: check with sudo nft list "
                             "ruleset that incoming 8686/tcp, 6990/udp, 6980/udp and 7000/udp are not dropped"},
                        Case{"an administrator", true,
                             "this computer's firewall rules could not be read: check with nft list ruleset that "
                             "incoming 8686/tcp, 6990/udp, 6980/udp and 7000/udp are not dropped"}}) {
    // administrator changes only the advice in this test: the rules are unreadable both times, but
    // an administrator is not told to use sudo or that someone else could read them.
    discover::FirewallTools as = tools();
    as.administrator = c.administrator;
    EXPECT_EQ(discover::check_firewall(as, ports).how_to_check, c.how_to_check) << c.name;
  }
  fs::remove(bin / "nft");
  install_ufw(true);
  discover::FirewallTools root = tools();
  root.administrator = true;
  EXPECT_EQ(discover::check_firewall(root, ports).how_to_check,
            "ufw is active: check with ufw status that 8686/tcp, 6990/udp, 6980/udp and 7000/udp are allowed, or "
            "allow them with ufw allow 8686/tcp, ufw allow 6990/udp, ufw allow 6980/udp and ufw allow 7000/udp");
  // A fresh tools() does not carry the administrator flag set on root above, so the commands have
  // sudo again.
  EXPECT_EQ(discover::add_firewall_rule(tools(), ports, false).error(),
            "ufw is active: run sudo ufw allow 8686/tcp, sudo ufw allow 6990/udp, sudo ufw allow 6980/udp and sudo "
            "ufw allow 7000/udp");
}

// Folders are compared whole, so /usr/sbin/x does not stand for /usr/sbin. The missing ones are
// appended in a fixed order and the existing path keeps its own. An empty path gets no leading
// colon, because an empty entry in a search path means the current folder.
TEST(AdminFolders, TheSbinFoldersFollowThePathOnce) {
  const std::pair<std::string, std::string> cases[] = {
      {"/usr/local/bin:/usr/bin:/bin", "/usr/local/bin:/usr/bin:/bin:/usr/local/sbin:/usr/sbin:/sbin"},
      {"/usr/sbin:/usr/bin", "/usr/sbin:/usr/bin:/usr/local/sbin:/sbin"},
      {"/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin", "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"},
      {"/usr/sbin/x:/opt/sbin", "/usr/sbin/x:/opt/sbin:/usr/local/sbin:/usr/sbin:/sbin"},
      {"", "/usr/local/sbin:/usr/sbin:/sbin"},
  };
  for (const auto& [path, wanted] : cases) EXPECT_EQ(linux_platform::with_admin_folders(path), wanted) << path;
}

// The metric decides, not the order of the lines, as the two swapped cases show. A route that is
// not up loses even with the lower metric: 100 with flags 0002 gives way to 600 with 0003. Lines
// that cannot be read are passed over, and the result is empty when no default route is left.
TEST(DefaultRoute, TheLowestMetricDefaultRouteThatIsUpWins) {
  const std::string header = "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";
  struct Case {
    std::string routes;
    std::optional<std::string> interface;
  };
  for (const Case& c : {
           Case{"", std::nullopt},
           Case{"enp3s0\t0002A8C0\t00000000\t0001\t0\t0\t100\t00FFFFFF\t0\t0\t0\n", std::nullopt},  // a subnet
           Case{"enp3s0\t00000000\t0102A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n"
                "wlp2s0\t00000000\t0101A8C0\t0003\t0\t0\t600\t00000000\t0\t0\t0\n",
                "enp3s0"},
           Case{"enp3s0\t00000000\t0102A8C0\t0003\t0\t0\t600\t00000000\t0\t0\t0\n"
                "wlp2s0\t00000000\t0101A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n",
                "wlp2s0"},
           Case{"enp3s0\t00000000\t0102A8C0\t0002\t0\t0\t100\t00000000\t0\t0\t0\n"  // not up
                "wlp2s0\t00000000\t0101A8C0\t0003\t0\t0\t600\t00000000\t0\t0\t0\n",
                "wlp2s0"},
           Case{"garbage line\nenp3s0\tzz\t00\t0003\t0\t0\t100\t00000000\n", std::nullopt},
       }) {
    EXPECT_EQ(linux_platform::default_route_interface(header + c.routes), c.interface) << c.routes;
  }
}

TEST(ProcessRunner, RunsByNameWithArgvAndCapturesOutput) {
  TempFolder folder;
  const fs::path script = fs::path(folder.path()) / "echo-args";
  // Brackets around each argument show where one ends and the next begins. The text on the error
  // stream and the exit code 3 are there for the checks below.
  std::ofstream(script) << "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]' \"$a\"; done\necho >&2 noise\nexit 3\n";
  fs::permissions(script, fs::perms::owner_all);
  // a shell would split or expand these; argv keeps each one whole
  const auto run = linux_platform::run_program({"echo-args", "a b", "$(touch x)", "*;"}, folder.path());
  // A program that ran and failed is still a successful run; its code is in exit_code. An error is
  // for a program that could not be started, as with no-such-tool.
  ASSERT_TRUE(run) << run.error();
  // The word "noise" is missing here because output holds standard output and not the error
  // stream.
  EXPECT_EQ(run.value().output, "[a b][$(touch x)][*;]");
  EXPECT_EQ(run.value().exit_code, 3);
  EXPECT_FALSE(fs::exists("x"));
  const auto missing = linux_platform::run_program({"no-such-tool"}, folder.path());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), vindle_io::system_error_text(ENOENT));
}

}  // namespace
