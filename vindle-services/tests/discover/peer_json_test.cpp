// The discovery reply written and read: exact bytes, the strict reader, name cuts, the
// adapters' broadcast addresses and where a scan sends its probes.

#include <gtest/gtest.h>

#include <cstdlib>

#include "discover/adapters.hpp"
#include "discover/peer_json.hpp"
#include "discover/replies.hpp"

namespace {

using namespace vindle;
using namespace vindle::discover;

// The reply is compared byte for byte, so a change in member order, spacing or escaping fails here
// even if it is still the same JSON. The ip is left empty because a scan takes the address from
// the sender of the reply.
TEST(PeerJson, ThisPcsReplyIsTheExactBytes) {
  const std::string reply = peer_json(this_pc("Auravindle PC", "0.1.1"));
  EXPECT_EQ(reply, R"({"app":"Auravindle","name":"Auravindle PC","ip":"","vban_port":6980,"version":"0.1.1"})");
  EXPECT_EQ(reply.size(), 86u);
}

TEST(PeerJson, HostNameIsEscapedOnlyWhereJsonMust) {
  // The literal is split after \x01 because a hex escape takes as many hex digits as follow, and
  // the d would become part of it. Quote, backslash and control characters are escaped, while the
  // two bytes of the accented letter go out as they are.
  const std::string reply = peer_json(this_pc("a\"b\\c\x01" "d\xC3\xA9\n", "0.1.1"));
  EXPECT_EQ(reply, "{\"app\":\"Auravindle\",\"name\":\"a\\\"b\\\\c\\u0001d\xC3\xA9\\n\",\"ip\":\"\",\"vban_port\":6980,"
                   "\"version\":\"0.1.1\"}");
  // and the reader gives the same name back
  const auto peer = read_peer(reply);
  ASSERT_TRUE(peer);
  EXPECT_EQ(peer->name, "a\"b\\c\x01" "d\xC3\xA9\n");
}

// One datagram and whether the reader accepts it. The bytes are a C string, so a case cannot
// contain a zero byte.
struct ReaderCase {
  const char* what;
  const char* bytes;
  bool valid;
};

// Names each case in the test list by what it shows, not by its bytes.
void PrintTo(const ReaderCase& c, std::ostream* out) { *out << c.what; }

class PeerReader : public testing::TestWithParam<ReaderCase> {};

TEST_P(PeerReader, ReadsOnlyWhatItMust) {
  const auto peer = read_peer(GetParam().bytes);
  EXPECT_EQ(peer.has_value(), GetParam().valid) << GetParam().what;
}

// The limits of the reader: ip may be missing but must be text if present, and the port must be
// written as an integer from 0 to 65535, so 6980.0 fails. A repeated member fails even when its
// name is otherwise skipped, but repeats inside a skipped value do not matter. The array form
// needs exactly five values. After the value, only white space may follow.
INSTANTIATE_TEST_SUITE_P(
    Cases, PeerReader,
    testing::Values(
        ReaderCase{"whole", R"({"app":"Auravindle","name":"den","ip":"","vban_port":6980,"version":"0.1.1"})", true},
        ReaderCase{"no ip", R"({"app":"Auravindle","name":"den","vban_port":6980,"version":"0.1.1"})", true},
        ReaderCase{"other members skipped", R"({"x":[1,{"y":2}],"app":"A","name":"n","vban_port":0,"version":"v","z":null})", true},
        ReaderCase{"trailing white space", "{\"app\":\"A\",\"name\":\"n\",\"vban_port\":1,\"version\":\"v\"} \t\r\n", true},
        ReaderCase{"array form", R"(["Auravindle","den","10.0.0.9",6980,"0.1.1"])", true},
        ReaderCase{"port 65535", R"({"app":"A","name":"n","vban_port":65535,"version":"v"})", true},
        ReaderCase{"no version", R"({"app":"Auravindle","name":"den","vban_port":6980})", false},
        ReaderCase{"no name", R"({"app":"Auravindle","vban_port":6980,"version":"v"})", false},
        ReaderCase{"port 70000", R"({"app":"A","name":"n","vban_port":70000,"version":"v"})", false},
        ReaderCase{"port 6980.0", R"({"app":"A","name":"n","vban_port":6980.0,"version":"v"})", false},
        ReaderCase{"port -1", R"({"app":"A","name":"n","vban_port":-1,"version":"v"})", false},
        ReaderCase{"port as text", R"({"app":"A","name":"n","vban_port":"6980","version":"v"})", false},
        ReaderCase{"name twice", R"({"app":"A","name":"n","name":"m","vban_port":1,"version":"v"})", false},
        ReaderCase{"skipped member twice", R"({"x":1,"app":"A","name":"n","vban_port":1,"version":"v","x":2})", false},
        ReaderCase{"nested repeat is not a repeat", R"({"x":{"a":1,"a":2},"app":"A","name":"n","vban_port":1,"version":"v"})", true},
        ReaderCase{"ip not text", R"({"app":"A","name":"n","ip":7,"vban_port":1,"version":"v"})", false},
        ReaderCase{"name case differs", R"({"app":"A","Name":"n","vban_port":1,"version":"v"})", false},
        ReaderCase{"trailing x", R"({"app":"A","name":"n","vban_port":1,"version":"v"}x)", false},
        ReaderCase{"two values", R"({"app":"A","name":"n","vban_port":1,"version":"v"}{})", false},
        ReaderCase{"array of 4", R"(["A","n","",1])", false},
        ReaderCase{"array of 6", R"(["A","n","",1,"v",2])", false},
        ReaderCase{"array with a float port", R"(["A","n","",1.5,"v"])", false},
        ReaderCase{"a string", R"("Auravindle")", false},
        ReaderCase{"not JSON", "AURAVINDLE?1", false},
        ReaderCase{"invalid UTF-8", "{\"app\":\"A\",\"name\":\"\xFF\",\"vban_port\":1,\"version\":\"v\"}", false}));

TEST(PeerReader, NestingBeyondTheLimitIsDropped) {
  // The brackets are balanced and the needed members are valid, so the depth of 200 is the sole
  // reason for refusal. The limit therefore holds inside skipped members too.
  std::string deep = R"({"x":)" + std::string(200, '[') + std::string(200, ']') +
                     R"(,"app":"A","name":"n","vban_port":1,"version":"v"})";
  EXPECT_FALSE(read_peer(deep));
}

// An array has no names, so position alone assigns the values: app, name, ip, vban_port, version.
// The reader keeps the ip as written; replacing it with the sender's address is left to
// take_reply.
TEST(PeerReader, ArrayValuesLandInFieldOrder) {
  const auto peer = read_peer(R"(["Auravindle","den","10.0.0.9",6980,"0.1.1"])");
  ASSERT_TRUE(peer);
  EXPECT_EQ(peer->app, "Auravindle");
  EXPECT_EQ(peer->name, "den");
  EXPECT_EQ(peer->ip, "10.0.0.9");
  EXPECT_EQ(peer->vban_port, 6980);
  EXPECT_EQ(peer->version, "0.1.1");
}

// Starts from a valid reply and changes just the named fields, so when take_reply drops one, its
// form is not the cause.
std::string reply_named(const std::string& name, const std::string& app = "Auravindle", const std::string& ip = "") {
  Peer peer = this_pc(name, "0.1.1");
  peer.app = app;
  peer.ip = ip;
  return peer_json(peer);
}

TEST(ScanReplies, SenderAddressAppNameCutAndFirstReplyWin) {
  std::vector<Peer> peers;
  take_reply(reply_named("den", "Auravindle", "10.9.9.9"), "192.168.1.7", peers);
  take_reply(reply_named("den again"), "192.168.1.7", peers);     // second reply of one address
  take_reply(reply_named("lower", "auravindle"), "192.168.1.8", peers);
  take_reply(reply_named(std::string(70, 'n')), "192.168.1.9", peers);
  take_reply(reply_named(std::string(63, 'm') + "\xC3\xA9"), "192.168.1.10", peers);
  take_reply(reply_named("v6"), "fd00::1", peers);
  ASSERT_EQ(peers.size(), 4u);
  EXPECT_EQ(peers[0].ip, "192.168.1.7");  // never the address the reply claims
  EXPECT_EQ(peers[0].name, "den");
  EXPECT_EQ(peers[1].name, std::string(64, 'n'));
  EXPECT_EQ(peers[2].name, std::string(63, 'm'));
  EXPECT_EQ(peers[3].ip, "fd00::1");

  drop_own(peers, {{"eth0", "192.168.1.9", std::nullopt}, {"eth0", "192.168.1.10", std::nullopt}});
  ASSERT_EQ(peers.size(), 2u);
  EXPECT_EQ(peers[1].ip, "fd00::1");
}

// The limit counts bytes, not characters. A three-byte character after 62 letters would end at 65
// and is dropped whole; after 61 it ends at exactly 64 and stays. With limit 7, two four-byte
// characters are cut to one.
TEST(NameCut, EndsOnACharacterBoundary) {
  EXPECT_EQ(cut_on_character(std::string(64, 'a'), 64), std::string(64, 'a'));
  EXPECT_EQ(cut_on_character(std::string(62, 'a') + "\xE2\x82\xAC", 64), std::string(62, 'a'));
  EXPECT_EQ(cut_on_character(std::string(61, 'a') + "\xE2\x82\xAC", 64), std::string(61, 'a') + "\xE2\x82\xAC");
  EXPECT_EQ(cut_on_character("\xF0\x9F\x8E\xB5\xF0\x9F\x8E\xB5", 7), "\xF0\x9F\x8E\xB5");
}

// Addresses and masks are numbers with the first octet in the highest byte, so 0x7F000001 is
// 127.0.0.1. The whole of 127.x is left out, whatever the mask, and so is 169.254.x.
TEST(Adapters, LoopbackAndLinkLocalAreLeftOutAndBroadcastSetsTheHostBits) {
  EXPECT_FALSE(ipv4_adapter("lo", 0x7F000001, 0xFF000000));
  EXPECT_FALSE(ipv4_adapter("lo", 0x7F0A0B0C, 0xFFFFFFFF));
  EXPECT_FALSE(ipv4_adapter("eth0", 0xA9FE0101, 0xFFFF0000));
  const auto lan = ipv4_adapter("eth0", 0xC0A8010A, 0xFFFFFF00);  // 192.168.1.10/24
  ASSERT_TRUE(lan);
  EXPECT_EQ(lan->name, "eth0");
  EXPECT_EQ(lan->ip, "192.168.1.10");
  EXPECT_EQ(vindle_io::to_string(*lan->broadcast), "192.168.1.255");
  EXPECT_EQ(vindle_io::to_string(*ipv4_adapter("a", 0x0A010203, 0xFFF00000)->broadcast), "10.15.255.255");
  EXPECT_EQ(vindle_io::to_string(*ipv4_adapter("a", 0x0A010203, 0)->broadcast), "255.255.255.255");
  EXPECT_EQ(vindle_io::to_string(*ipv4_adapter("a", 0x0A010203, 0xFFFFFFFF)->broadcast), "10.1.2.3");
  // 169.253.x and 169.255.x are ordinary addresses
  EXPECT_TRUE(ipv4_adapter("a", 0xA9FD0001, 0xFFFF0000));
}

// Keeps order and repeats, so the tests see exactly what would be sent to. It uses EXPECT because
// GoogleTest's ASSERT macros need a function that returns void.
std::vector<std::string> target_texts(const std::vector<NetAdapter>& adapters, const char* bind) {
  vindle_io::IpAddress address;
  EXPECT_TRUE(vindle_io::parse_ip_literal(bind, address)) << bind;
  std::vector<std::string> texts;
  for (const auto& target : discovery_targets(adapters, address)) texts.push_back(vindle_io::to_string(target));
  return texts;
}

// eth0 has two addresses, eth1 shares the first one's subnet, and wg0 has no broadcast address.
// Together they show that adapters are matched by address, not by name.
TEST(DiscoveryTargets, FollowTheBindAddress) {
  const std::vector<NetAdapter> adapters = {*ipv4_adapter("eth0", 0xC0A8010A, 0xFFFFFF00),
                                            {"wg0", "10.8.0.2", std::nullopt},
                                            *ipv4_adapter("eth0", 0x0A000005, 0xFF000000),
                                            *ipv4_adapter("eth1", 0xC0A80114, 0xFFFFFF00)};
  using V = std::vector<std::string>;
  EXPECT_EQ(target_texts(adapters, "0.0.0.0"),
            (V{"192.168.1.255:6990", "10.255.255.255:6990", "192.168.1.255:6990", "255.255.255.255:6990"}));
  EXPECT_EQ(target_texts(adapters, "::"),
            (V{"192.168.1.255:6990", "10.255.255.255:6990", "192.168.1.255:6990", "255.255.255.255:6990"}));
  EXPECT_EQ(target_texts(adapters, "10.0.0.5"), (V{"10.255.255.255:6990", "255.255.255.255:6990"}));
  EXPECT_EQ(target_texts(adapters, "10.8.0.2"), (V{"255.255.255.255:6990"}));  // no broadcast address
  EXPECT_EQ(target_texts(adapters, "172.16.0.1"), (V{"255.255.255.255:6990"}));
  EXPECT_EQ(target_texts(adapters, "fd00::1"), (V{"255.255.255.255:6990"}));
  EXPECT_EQ(target_texts({}, "0.0.0.0"), (V{"255.255.255.255:6990"}));
}

// Environment variables belong to the whole process, so the test starts with both unset and puts
// the old values back for the tests that run after it.
class HostName : public testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"COMPUTERNAME", "HOSTNAME"}) {
      // The value is copied into saved_ before unsetenv, which may make the pointer from getenv
      // invalid.
      if (const char* value = std::getenv(name)) saved_.emplace_back(name, value);
      unsetenv(name);
    }
  }
  void TearDown() override {
    // Unset first, because a variable that did not exist before the test has no entry in saved_
    // and would otherwise stay set.
    unsetenv("COMPUTERNAME");
    unsetenv("HOSTNAME");
    for (const auto& [name, value] : saved_) setenv(name.c_str(), value.c_str(), 1);
  }
  std::vector<std::pair<std::string, std::string>> saved_;
};

// COMPUTERNAME goes before HOSTNAME, and a value that is not valid UTF-8 is passed over as if
// unset, so "bad \xFF" leads to "box". With HOSTNAME gone too, the system's name is used, and a
// fixed name if that is empty.
TEST_F(HostName, VariablesInOrderThenTheSystemsName) {
  setenv("COMPUTERNAME", "", 1);
  setenv("HOSTNAME", "box", 1);
  EXPECT_EQ(local_host_name(), "");  // set, even empty, wins
  setenv("COMPUTERNAME", "Studio \xC3\xA9", 1);
  EXPECT_EQ(local_host_name(), "Studio \xC3\xA9");
  setenv("COMPUTERNAME", "bad \xFF", 1);
  EXPECT_EQ(local_host_name(), "box");
  unsetenv("HOSTNAME");
  // Zeroed, and one byte is held back from gethostname, so the text ends in a zero even if a long
  // name is cut without one.
  char system_name[256] = {};
  ASSERT_EQ(gethostname(system_name, sizeof system_name - 1), 0);
  EXPECT_EQ(local_host_name(), system_name[0] ? std::string(system_name) : "Auravindle PC");
}

}  // namespace
