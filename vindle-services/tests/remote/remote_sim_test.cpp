// The phone remote through its commands on the simulated system: it really serves, on a free
// loopback port that the world names, while the link (and the port the network seam reports)
// keeps the port and address asked for.

#include "remote_test_support.hpp"

using namespace vindle_test;

namespace {

constexpr const char* CODE = "00112233445566778899aabbccddeeff";

std::uint16_t bound_port(const TempWorld& world) {
  const Json port = world.read()["remote_bound_port"];
  return port.is_number_unsigned() ? port.get<std::uint16_t>() : 0;
}

}  // namespace

TEST(SimRemote, ServesTheWorldOnItsBoundPort) {
  TempWorld world(R"({"local_ipv4":"192.168.1.20","playback_devices":[{"id":"spk","name":"Speakers"}],
                      "sessions":[{"endpoint":"spk","pid":1234,"image":"/usr/bin/player","volume":0.5,
                                   "muted":false,"peak":0.25}],
                      "media":[{"id":"music","title":"Song","artist":"Band","playing":false}],
                      "current_media":"music"})");
  TestApp test(world.platform());
  const Json status = json_of(test.call("remote_start", fmt::format(R"({{"port":8686,"token":"{}"}})", CODE)).json);
  EXPECT_EQ(status["url"], fmt::format("http://192.168.1.20:8686/?t={}", CODE));
  const std::uint16_t port = bound_port(world);
  ASSERT_NE(port, 0);
  // The port the link names is the one the firewall is asked about.
  EXPECT_EQ(test.handle.platform().network->remote_port(), 8686);

  ASSERT_EQ(test.call("publish_state", R"({"state":{"running":false}})").json, "null");
  EXPECT_EQ(ask(port, get_request("/api/state", CODE)).body,
            R"({"apps":[{"device":null,"exe":"player","music":false,"muted":false,"name":"Player","peak":0.25,)"
            R"("pid":1234,"volume":0.5}],"media":[{"app":"Music","artist":"Band","id":"music","playing":false,)"
            R"("title":"Song"}],"mixer":{"running":false}})");
  EXPECT_EQ(json_of(test.call("remote_status").json)["clients"], 1);

  // Above full scale the volume is refused; full scale is taken.
  EXPECT_EQ(ask(port, post_request(CODE, R"({"type":"app_volume","pid":1234,"volume":2})")).status, 422);
  EXPECT_EQ(world.read()["sessions"][0]["volume"], 0.5);
  EXPECT_EQ(ask(port, post_request(CODE, R"({"type":"app_volume","pid":1234,"volume":1})")).status, 204);
  EXPECT_EQ(world.read()["sessions"][0]["volume"], 1.0);
  EXPECT_EQ(ask(port, post_request(CODE, R"({"type":"media","cmd":"play_pause"})")).status, 204);
  EXPECT_EQ(world.read()["media_commands"], json_of(R"([{"id":"music","cmd":"play_pause"}])"));
  const HttpAnswer unknown = ask(port, post_request(CODE, R"({"type":"app_mute","pid":99,"muted":true})"));
  EXPECT_EQ(unknown.status, 422);
  EXPECT_EQ(ask(port, post_request(CODE, R"({"type":"strip_gain","i":2,"db":-6})")).status, 204);
  EXPECT_EQ(test.call("poll_events").json, R"([{"action":{"db":-6,"i":2,"type":"strip_gain"},"kind":"remote"}])");

  EXPECT_EQ(test.call("remote_stop").json, "null");
  EXPECT_TRUE(world.read()["remote_bound_port"].is_null());
  EXPECT_FALSE(Client(port).connected());
}

TEST(SimRemote, FailsWithoutARandomSourceOrARoute) {
  TempWorld world(R"({"local_ipv4":"192.168.1.20","fail":{"random_source":"no entropy"}})");
  TestApp test(world.platform());
  EXPECT_EQ(test.call("remote_start", R"({"port":8686})").json, failure_json("the random source is not available"));
  EXPECT_TRUE(world.read()["remote_bound_port"].is_null());  // the listener was closed again
  EXPECT_TRUE(test.call("remote_start", fmt::format(R"({{"port":8686,"token":"{}"}})", CODE)).ok);

  world.write(R"({"local_ipv4":null})");
  EXPECT_EQ(test.call("remote_start", R"({"port":8686})").json,
            failure_json("no network connection: the phone remote needs Wi-Fi or Ethernet"));
  // A given address of this PC is the link's host, with no need of a route.
  const Json status = json_of(test.call("remote_start", R"({"port":0,"bind":"10.1.2.3"})").json);
  // Port 0 listens on a free port, and the link names it.
  EXPECT_TRUE(status["url"].get<std::string>().starts_with(fmt::format("http://10.1.2.3:{}/?t=", bound_port(world))))
      << status["url"];
}
