// The responder on 127.0.0.1: which datagrams it answers, with what, and the discoverable flag.

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>

#include "discover/peer_json.hpp"
#include "discover/responder.hpp"
#include "vindle_io/net/udp_socket.hpp"

namespace {

using namespace std::chrono_literals;
using namespace vindle::discover;
using vindle_io::IpAddress;
using vindle_io::UdpSocket;

// How long a test listens for a reply that must not come; answered probes come long before.
constexpr auto NONE = 200ms;

struct LoopbackResponder {
  std::shared_ptr<std::atomic<bool>> discoverable = std::make_shared<std::atomic<bool>>(true);
  std::uint16_t port = 0;
  UdpSocket client;

  LoopbackResponder() {
    auto started = start_responder(IpAddress::loopback_v4(), 0, discoverable,
                                   peer_json(this_pc("Auravindle PC", "0.1.1")));
    EXPECT_TRUE(started) << started.error();
    port = started.value();
    auto bound = UdpSocket::bind({IpAddress::loopback_v4(), 0});
    EXPECT_TRUE(bound);
    client = std::move(bound.value());
  }

  void send(std::string_view datagram) {
    ASSERT_EQ(client.send_to({reinterpret_cast<const std::uint8_t*>(datagram.data()), datagram.size()},
                             {IpAddress::loopback_v4(), port}),
              0);
  }

  // The next datagram that reaches the client, none within the wait.
  std::optional<std::string> answer(std::chrono::milliseconds wait = 5s) {
    EXPECT_TRUE(client.set_read_timeout(wait));
    std::array<std::uint8_t, 2048> buffer;
    const auto received = client.receive(buffer);
    if (received.kind != UdpSocket::Received::Kind::Datagram) return std::nullopt;
    EXPECT_EQ(received.from, (vindle_io::SocketAddress{IpAddress::loopback_v4(), port}));
    return std::string(reinterpret_cast<const char*>(buffer.data()), received.size);
  }
};

TEST(Responder, ExactProbeGetsOneReplyAtTheSendersPort) {
  LoopbackResponder responder;
  responder.send("AURAVINDLE?1");
  const auto reply = responder.answer();
  ASSERT_TRUE(reply);
  EXPECT_EQ(*reply, R"({"app":"Auravindle","name":"Auravindle PC","ip":"","vban_port":6980,"version":"0.1.1"})");
  EXPECT_EQ(reply->size(), 86u);
  EXPECT_FALSE(responder.answer(NONE));  // one reply, not more
}

TEST(Responder, AnythingButTheExactProbeIsDropped) {
  LoopbackResponder responder;
  for (const std::string& datagram : {std::string("auravindle?1"), std::string("AURAVINDLE?1\n"),
                                     std::string(" AURAVINDLE?1"), std::string("AURAVINDLE?"), std::string()}) {
    responder.send(datagram);
  }
  // the responder handles datagrams in order: a probe answered now proves the others were dropped
  responder.send("AURAVINDLE?1");
  const auto reply = responder.answer();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->size(), 86u);
  EXPECT_FALSE(responder.answer(NONE));
}

TEST(Responder, ADatagramOverSixtyFourBytesIsNeverAProbe) {
  LoopbackResponder responder;
  // 65 bytes starting with the probe: cut to the buffer it would begin like one
  responder.send(std::string("AURAVINDLE?1") + std::string(53, ' '));
  responder.send(std::string(64, 'x'));
  responder.send("AURAVINDLE?1");
  ASSERT_TRUE(responder.answer());
  EXPECT_FALSE(responder.answer(NONE));
}

TEST(Responder, FlagOffDropsProbesAndOnAnswersTheNextOne) {
  LoopbackResponder responder;
  responder.discoverable->store(false);
  responder.send("AURAVINDLE?1");
  EXPECT_FALSE(responder.answer(1s));  // long enough for the responder to have dropped it
  responder.discoverable->store(true);
  responder.send("AURAVINDLE?1");
  ASSERT_TRUE(responder.answer());
  EXPECT_FALSE(responder.answer(NONE));  // the probe sent while off is not answered later
}

TEST(Responder, ABindAddressNotOfThisPcGivesTheSystemsError) {
  IpAddress foreign;
  ASSERT_TRUE(vindle_io::parse_ip_literal("192.0.2.55", foreign));
  auto started = start_responder(foreign, 0, std::make_shared<std::atomic<bool>>(true), "{}");
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(), vindle_io::system_error_text(EADDRNOTAVAIL));
}

}  // namespace
