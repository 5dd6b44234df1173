// The phone remote on real sockets, on 127.0.0.1 only: starting and stopping, the access code and
// link, the HTTP layer's bounds, and the QR code read back by a QR reader.

#include <sched.h>
#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <set>

#include "linux/linux_platform.hpp"
#include "remote/phone_page.hpp"
#include "remote/qr_svg.hpp"
#include "remote/remote_server.hpp"
#include "remote_test_support.hpp"

using namespace vindle_test;
using namespace std::chrono_literals;
using vindle_test::TempFolder;
namespace remote = vindle::remote;

namespace {

// Checks the phone remote from outside: a test starts a server through Remote, which puts
// LoopbackOs and FakeSessions below it, sends raw HTTP text through Client objects and compares
// the bytes that come back. Effects are read on the other side, from the event queue, the handle's
// count of phones, or a connection that closes. Connections are limited in total and per source
// address, so helpers can connect from a chosen 127.0.0.x. The Linux tests use the real network
// object instead, and the last two examine the QR code. A server runs as long as its handle lives,
// so a test drops the handle before it reuses the port.
constexpr const char* SERVER_TOKEN = "0123456789abcdef0123456789abcdef";
const std::regex NEW_TOKEN_URL(R"(http://127\.0\.0\.1:\d+/\?t=[0-9a-f]{32})");

// The system below the remote on loopback, with the random source as a test sets it.
class LoopbackOs final : public remote::RemoteServerOs {
 public:
  bool random = true;
  vindle_core::Result<remote::TcpListener> listen(const IpAddress& bind, std::uint16_t port) override {
    return remote::open_tcp_listener({bind, port});
  }
  // No route is ever reported, so a test that passes here does not depend on the network of the
  // machine it runs on; the link takes its host from the loopback address given as bind.
  std::optional<std::string> local_ipv4() override { return std::nullopt; }
  // With random set to false the call fails before the system source is asked, and bytes stays as
  // it was.
  bool random_bytes(std::span<std::uint8_t> bytes) override { return random && remote::system_random_bytes(bytes); }
};

// A remote on 127.0.0.1 over fake sessions.
struct Remote {
  LoopbackOs os;
  FakeSessions sessions;
  // Starts as JSON null, which is why the state reply shows "mixer":null until something is
  // published.
  std::shared_ptr<Guarded<Json>> published = std::make_shared<Guarded<Json>>();
  std::shared_ptr<EventQueue> events = std::make_shared<EventQueue>();
  // The clock handed to the server, which stands still until a test moves it. It drives the count
  // of phones, so ten seconds can be tested to the millisecond without waiting. The connection
  // limits do not run on it: request_time runs out in a test that never touches it.
  std::chrono::steady_clock::time_point now{};
  // Declared last so that it is destroyed first: the server has pointers to os, sessions and this
  // object's clock, and must stop before they go.
  std::unique_ptr<RemoteHandle> handle;

  // Port 0 lets the system pick a free port, so tests do not collide. The clock lambda captures
  // this, so a Remote must stay where it is while a handle from here lives. The result is returned
  // and not stored in handle, which lets a test look at a failed start.
  vindle_core::Result<std::unique_ptr<RemoteHandle>> start(std::uint16_t port = 0,
                                                           std::optional<std::string> token = SERVER_TOKEN,
                                                           remote::ServerLimits limits = {}) {
    return remote::start_remote_server(os, {IpAddress::loopback_v4(), port, published, events, std::move(token),
                                            &sessions, limits, [this] { return now; }});
  }
  explicit Remote(remote::ServerLimits limits = {}) {
    auto started = start(0, SERVER_TOKEN, limits);
    // A constructor cannot use the ASSERT macros, which return from the function; the exception
    // fails the test before it uses an empty handle.
    if (!started) throw std::runtime_error(started.error());
    handle = std::move(started).value();
  }
  std::uint16_t port() const { return port_of(handle->url()); }
  static std::uint16_t port_of(const std::string& url) {
    return static_cast<std::uint16_t>(std::stoi(url.substr(url.rfind(':') + 1)));
  }
};

bool refused(std::uint16_t port) { return !Client(port).connected(); }

HttpAnswer ask_from(std::uint16_t port, const char* from) {
  Client client(port, from);
  client.send(get_request("/api/state", SERVER_TOKEN));
  return parse_answer(client.read_to_end());
}

// Idle connections from 127.0.0.{first}, {first+1}...: one per address, or `per_address` each.
std::vector<std::unique_ptr<Client>> idle_clients(std::uint16_t port, int count, int first, int per_address = 1) {
  std::vector<std::unique_ptr<Client>> idle;
  for (int k = 0; k < count; ++k) {
    const std::string from = fmt::format("127.0.0.{}", first + k / per_address);
    idle.push_back(std::make_unique<Client>(port, from.c_str()));
    // The kernel completes a connect into the listen backlog, so this holds even for a connection
    // the server has not accepted yet.
    EXPECT_TRUE(idle.back()->connected()) << from;
  }
  return idle;
}

// A client whose request head the server has surely read: it waits for the body. Extra
// headers make the head longer.
std::unique_ptr<Client> waiting_for_body(std::uint16_t port, const char* from, std::string_view extra = "") {
  auto client = std::make_unique<Client>(port, from);
  client->send(fmt::format("POST /api/action HTTP/1.1\r\nX-Token: {}\r\n{}Expect: 100-continue\r\nContent-Length: 26\r\n\r\n",
                           SERVER_TOKEN, extra));
  // The interim reply is the proof that the head was read, so the bytes received from this client
  // are settled before a test goes on to compare connections by them.
  EXPECT_EQ(client->read_head(), "HTTP/1.1 100 Continue\r\n\r\n");
  return client;
}

void finish_body(const Client& client) {
  // Exactly the 26 bytes that waiting_for_body announced; with a different length the server would
  // wait for more or see bytes left over.
  client.send(R"({"type":"audio","on":true})");
  EXPECT_EQ(parse_answer(client.read_to_end()).status, 204);
}

// Closed by the server: the end arrives with no reply.
bool closed_without_reply(const Client& client) { return client.readable_within(10s) && client.read_to_end().empty(); }

}  // namespace

TEST(RemoteServer, AnswersWithTheHeadersEveryReplyCarries) {
  Remote r;
  const HttpAnswer refused_code = ask(r.port(), "GET /api/state HTTP/1.1\r\nHost: pc\r\n\r\n");
  EXPECT_EQ(refused_code.status, 401);
  // The whole head is compared, so a header added, dropped or moved fails here. It ends without a
  // line break because parse_answer cuts it before the empty line.
  EXPECT_EQ(refused_code.head,
            "HTTP/1.1 401 Unauthorized\r\nContent-Type: application/json\r\nCache-Control: no-store\r\n"
            "X-Content-Type-Options: nosniff\r\nContent-Length: 58\r\nConnection: close");
  EXPECT_EQ(refused_code.body, R"({"error":"wrong or missing token: scan the QR code again"})");

  const HttpAnswer state = ask(r.port(), get_request("/api/state", SERVER_TOKEN));
  EXPECT_EQ(state.status, 200);
  EXPECT_EQ(state.body, R"({"apps":[],"media":[],"mixer":null})");

  const HttpAnswer missing = ask(r.port(), post_request(SERVER_TOKEN, R"({"type":"app_volume","pid":1234})"));
  EXPECT_EQ(missing.status, 422);
  EXPECT_EQ(missing.body, R"({"error":"missing volume"})");


  const HttpAnswer accepted = ask(r.port(), post_request(SERVER_TOKEN, R"({"type":"bus_mute","i":1,"on":true})"));
  EXPECT_EQ(accepted.status, 204);
  EXPECT_EQ(accepted.header("Content-Type"), "text/plain");
  // header() gives empty text for a header that is not there: a 204 has no body and carries no
  // length.
  EXPECT_EQ(accepted.header("Content-Length"), "");
  EXPECT_EQ(drain_events(*r.events).size(), 1u);

  // HEAD is answered as GET, without the body.
  const HttpAnswer head = ask(r.port(), "HEAD / HTTP/1.1\r\n\r\n");
  // The request has no code and still gets 200: the page itself is open, while the state and the
  // actions ask for the code.
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.header("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(head.header("Content-Length"), std::to_string(remote::phone_page().size()));
  EXPECT_EQ(head.body, "");
}

// A body over the limit is refused whole and nothing of it is acted on, whether it is sent
// whole or the sender waits after the first 64 KiB.
TEST(RemoteServer, RefusesABodyOverItsLimitUnread) {
  Remote r;
  const std::string action = R"({"type":"audio","on":true})";
  // The action is 26 bytes, so this is 65562 bytes, 26 over the limit. Spaces after a JSON value
  // are allowed, so the text is still a valid action, and its first 64 KiB are one too. Had the
  // server acted on either, an event would show up at the end of the test.
  const std::string padded = action + std::string(remote::MAX_BODY_BYTES, ' ');
  const std::string requests[] = {
      post_request(SERVER_TOKEN, padded),
      fmt::format("POST /api/action HTTP/1.1\r\nX-Token: {}\r\nContent-Length: 1000000000\r\n\r\n{}", SERVER_TOKEN,
                  padded.substr(0, remote::MAX_BODY_BYTES)),
  };
  for (const std::string& request : requests) {
    const HttpAnswer answer = ask(r.port(), request);
    EXPECT_EQ(answer.status, 413);
    EXPECT_EQ(answer.head.substr(0, answer.head.find("\r\n")), "HTTP/1.1 413 Content Too Large");
    EXPECT_EQ(answer.body, R"({"error":"body too large: at most 65536 bytes"})");
  }
  // Asked to wait for a body that is too large, the server answers at once.
  Client waiting(r.port());
  waiting.send(fmt::format("POST /api/action HTTP/1.1\r\nX-Token: {}\r\nExpect: 100-continue\r\n"
                           "Content-Length: 70000\r\n\r\n",
                           SERVER_TOKEN));
  // parse_answer reads the first status line, so 413 also shows that no 100 Continue was sent
  // before it.
  EXPECT_EQ(parse_answer(waiting.read_to_end()).status, 413);
  EXPECT_TRUE(drain_events(*r.events).empty());
}

TEST(RemoteServer, AnswersWhatItCannotReadWithoutTheHandler) {
  Remote r;
  struct Case {
    std::string request;
    std::string body;
  };
  // The cases are a head that is too long, a first line that is no request, a chunked body and a
  // length that is no number. The last one carries no code and still gets 400, not 401: the length
  // is judged before the code is.
  const Case cases[] = {
      {"GET / HTTP/1.1\r\nHost: " + std::string(9000, 'a') + "\r\n\r\n", R"({"error":"bad request"})"},
      {"GARBAGE\r\n\r\n", R"({"error":"bad request"})"},
      {fmt::format("POST /api/action HTTP/1.1\r\nX-Token: {}\r\nTransfer-Encoding: chunked\r\n\r\n2\r\n{{}}\r\n0\r\n\r\n",
                   SERVER_TOKEN),
       R"({"error":"unreadable body"})"},
      {"GET /api/state HTTP/1.1\r\nContent-Length: x\r\n\r\n", R"({"error":"unreadable body"})"},
  };
  for (const Case& c : cases) {
    const HttpAnswer answer = ask(r.port(), c.request);
    EXPECT_EQ(answer.status, 400);
    EXPECT_EQ(answer.body, c.body);
    EXPECT_EQ(answer.header("Cache-Control"), "no-store");
  }
  EXPECT_TRUE(drain_events(*r.events).empty());
}

TEST(RemoteServer, AsksForTheBodyOnlyOfAnAuthorisedAction) {
  Remote r;
  {
    Client phone(r.port());
    phone.send(fmt::format("POST /api/action HTTP/1.1\r\nX-Token: {}\r\nExpect: 100-continue\r\nContent-Length: 26\r\n\r\n",
                           SERVER_TOKEN));
    EXPECT_EQ(phone.read_head(), "HTTP/1.1 100 Continue\r\n\r\n");
    phone.send(R"({"type":"audio","on":true})");
    EXPECT_EQ(parse_answer(phone.read_to_end()).status, 204);
  }
  {
    // Without the code the answer comes at once: the body is never waited for.
    Client stranger(r.port());
    stranger.send("POST /api/action HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 26\r\n\r\n");
    // A 100 Continue sent first would be read as status 100 here, so 401 shows that the body was
    // not asked for.
    EXPECT_EQ(parse_answer(stranger.read_to_end()).status, 401);
  }
  // One event, from the phone; the stranger's request left none.
  EXPECT_EQ(drain_events(*r.events).size(), 1u);
}

TEST(RemoteServer, ClosesARequestNotWholeInTime) {
  Remote r(remote::ServerLimits{.request_time = 150ms});
  Client slow(r.port());
  slow.send("GET /api/state HTTP/1.1\r\nX-To");
  EXPECT_EQ(slow.read_to_end(), "");  // a plain close, no reply
  // The server goes on serving after it has dropped the slow client, and a whole request fits
  // within the same 150 ms.
  EXPECT_EQ(ask(r.port(), get_request("/api/state", SERVER_TOKEN)).status, 200);
}

TEST(RemoteServer, WhileEveryConnectionIsYoungTheNextWaitsInTheBacklog) {
  Remote r(remote::ServerLimits{.max_connections = 4, .stale_time = 1h});
  auto idle = idle_clients(r.port(), 4, 2);
  Client waiting(r.port(), "127.0.0.9");
  waiting.send(get_request("/api/state", SERVER_TOKEN));
  // The connect and the send succeed all the same, because the kernel holds both until the server
  // accepts.
  EXPECT_FALSE(waiting.readable_within(100ms));  // not taken while 4 are open and none is stale
  idle.front().reset();                           // once the server sees one go, the next is served
  EXPECT_EQ(parse_answer(waiting.read_to_end()).status, 200);
}

TEST(RemoteServer, WhenFullTheStalestConnectionMakesRoom) {
  constexpr auto STALE = 50ms;
  Remote r(remote::ServerLimits{.max_connections = 4, .stale_time = STALE});
  // All four taken and read; the oldest has sent the most, so of the other three the oldest goes.
  auto most = waiting_for_body(r.port(), "127.0.0.2", "Host: pc\r\n");
  std::vector<std::unique_ptr<Client>> fewer;
  for (const char* from : {"127.0.0.3", "127.0.0.4", "127.0.0.5"}) fewer.push_back(waiting_for_body(r.port(), from));
  std::this_thread::sleep_for(2 * STALE);  // not a wait for the server: every connection must be this old
  EXPECT_EQ(ask_from(r.port(), "127.0.0.9").status, 200);
  EXPECT_TRUE(closed_without_reply(*fewer[0]));
  finish_body(*most);
  finish_body(*fewer[1]);
  finish_body(*fewer[2]);
}

TEST(RemoteServer, AnAddressAtItsShareLosesItsOwnStalestConnection) {
  // With room for 16 connections and a stale time of an hour, neither the total nor the stale rule
  // can close anything here; what closes is due to the share of 3 alone.
  Remote r(remote::ServerLimits{.max_connections = 16, .max_per_peer = 3, .stale_time = 1h});
  // The oldest of its address, but it has sent a whole head while the two idle ones have sent
  // nothing, so it must survive.
  auto talked = waiting_for_body(r.port(), "127.0.0.2");
  auto idle = idle_clients(r.port(), 2, 2, 2);
  auto other = idle_clients(r.port(), 1, 3);
  EXPECT_EQ(ask_from(r.port(), "127.0.0.2").status, 200);  // the fourth from 127.0.0.2
  EXPECT_TRUE(closed_without_reply(*idle[0]));
  finish_body(*talked);
  for (const auto* kept : {idle[1].get(), other[0].get()}) {
    kept->send(get_request("/api/state", SERVER_TOKEN));
    EXPECT_EQ(parse_answer(kept->read_to_end()).status, 200);
  }
}

// A connection that has had its reply drains what its client still sends before it closes; it
// is never the one closed for a newcomer, which would reset it and could take the reply along.
TEST(RemoteServer, AnAddressAtItsShareKeepsItsAnsweredConnections) {
  // The hour-long times keep the answered connection open and draining for the whole test, so it
  // still counts when the third one arrives.
  Remote r(remote::ServerLimits{
      .max_connections = 16, .max_per_peer = 2, .stale_time = 1h, .request_time = 1h, .drain_time = 1h});
  Client answered(r.port(), "127.0.0.2");
  answered.send(get_request("/api/state", SERVER_TOKEN));
  EXPECT_EQ(parse_answer(answered.read_to_end()).status, 200);  // the reply and the server's end of sending
  // Still reading its request, and with more bytes received than the answered one.
  auto reading = waiting_for_body(r.port(), "127.0.0.2", "Host: a-long-name-of-this-pc.example\r\n");
  EXPECT_EQ(ask_from(r.port(), "127.0.0.2").status, 200);  // the third from 127.0.0.2
  EXPECT_TRUE(closed_without_reply(*reading));
}

TEST(RemoteServer, APhoneIsAnsweredWhileOthersHoldHundredsOfStalledConnections) {
  // Stalled requests are not timed out in this test: only the caps and the stale rule let the phone in.
  Remote r(remote::ServerLimits{.request_time = 60s});
  const struct {
    int count;
    int per_address;
  } holders[] = {{300, 300}, {200, 10}};
  for (const auto& h : holders) {
    auto stalled = idle_clients(r.port(), h.count, 10, h.per_address);
    for (const auto& client : stalled) client->send("GET /api/state HTTP/1.1\r\nX-To");
    // A Client gives up after 10 s, well before the 60 s request time, so a 200 cannot come from
    // stalled requests timing out.
    EXPECT_EQ(ask_from(r.port(), "127.0.0.2").status, 200) << h.per_address;
  }
}

TEST(RemoteServer, StopsWithoutWaitingOnHalfSentRequests) {
  Remote r;
  const std::uint16_t port = r.port();
  std::vector<std::unique_ptr<Client>> slow;
  for (int k = 0; k < 32; ++k) {
    slow.push_back(std::make_unique<Client>(port));
    slow.back()->send("POST /api/action HTTP/1.1\r\nContent-Le");
  }
  // Dropping the handle stops the server; the clients then see their connections end without a
  // reply, and the port takes no new ones.
  r.handle.reset();
  for (const auto& client : slow) EXPECT_EQ(client->read_to_end(), "");
  EXPECT_TRUE(refused(port));
}

TEST(RemoteServer, KeepsServingAfterAPoisonedQueue) {
  Remote r;
  try {
    // The exception unwinds while the lock is held, which marks the queue as poisoned for whoever
    // locks it next.
    auto held = r.events->queue.lock();
    throw std::runtime_error("a producer failed");
  } catch (const std::runtime_error&) {
  }
  const HttpAnswer poisoned = ask(r.port(), post_request(SERVER_TOKEN, R"({"type":"strip_gain","i":0,"db":1})"));
  EXPECT_EQ(poisoned.status, 500);
  EXPECT_EQ(poisoned.body, R"({"error":"poisoned lock: another task failed inside"})");
  // The state is answered without the event queue, so the poisoned lock fails the action that
  // needs it and leaves the rest working.
  EXPECT_EQ(ask(r.port(), get_request("/api/state", SERVER_TOKEN)).status, 200);
}

TEST(RemoteServer, CountsEachPhoneOnceForTenSeconds) {
  Remote r;
  EXPECT_EQ(r.handle->prune_clients(), 0u);
  EXPECT_EQ(ask(r.port(), get_request("/api/state", "wrong")).status, 401);
  EXPECT_EQ(r.handle->prune_clients(), 0u);
  // Two requests from one address count as one phone. The second asks for a path that does not
  // exist; the right code is what counts, and the 401 above added nobody.
  ask(r.port(), get_request("/api/state", SERVER_TOKEN));
  ask(r.port(), get_request("/api/nothing", SERVER_TOKEN));
  EXPECT_EQ(r.handle->prune_clients(), 1u);
  r.now += 9'999ms;
  EXPECT_EQ(r.handle->prune_clients(), 1u);
  // Exactly 10,000 ms after the last request the phone is gone; at 9,999 ms it still counted.
  r.now += 1ms;
  EXPECT_EQ(r.handle->prune_clients(), 0u);
}

TEST(RemoteServer, KeepsAGivenCodeOfThirtyTwoHexDigits) {
  Remote r;
  r.handle.reset();
  // Mixed case on purpose: the code must come back in the link letter for letter, not turned into
  // lower case.
  const std::string upper = "0123456789ABCDEF0123456789abcdef";
  auto kept = r.start(0, upper);
  ASSERT_TRUE(kept.ok()) << kept.error();
  EXPECT_TRUE(kept.value()->url().ends_with("/?t=" + upper));
  const std::string url = kept.value()->url();
  const std::uint16_t port = Remote::port_of(url);
  kept.value().reset();
  // Started again with the link's code on the same port: the same link.
  auto again = r.start(port, upper);
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_EQ(again.value()->url(), url);
  again.value().reset();

  std::set<std::string> urls;
  // Codes that are not kept: none at all, an empty one, 31 digits, 33 digits, and 32 characters of
  // which the first is no hex digit. Each start must succeed with a new code instead of failing.
  for (const std::optional<std::string>& given :
       {std::optional<std::string>(), std::optional<std::string>(""), std::optional<std::string>(upper.substr(1)),
        std::optional<std::string>(upper + "0"), std::optional<std::string>("g" + upper.substr(1))}) {
    auto started = r.start(0, given);
    ASSERT_TRUE(started.ok()) << started.error();
    EXPECT_TRUE(std::regex_match(started.value()->url(), NEW_TOKEN_URL)) << started.value()->url();
    // Only the part from "?t=" on is compared, because the port may differ at each start and would
    // make the links differ even if the code repeated.
    urls.insert(started.value()->url().substr(started.value()->url().find("?t=")));
  }
  EXPECT_EQ(urls.size(), 5u);  // a new code every time
}

TEST(RemoteServer, MakesNoWeakCodeWithoutARandomSource) {
  Remote r;
  r.handle.reset();
  r.os.random = false;
  auto started = r.start(0, std::nullopt);
  ASSERT_FALSE(started.ok());
  EXPECT_EQ(started.error(), "the random source is not available");
  EXPECT_TRUE(r.start(0, SERVER_TOKEN).ok());  // a given code needs no random source
}

TEST(RemoteServer, LinuxRestartsOnItsPortRightAfterTraffic) {
  auto network = vindle::linux_platform::make_linux_network();
  FakeSessions sessions;
  auto published = std::make_shared<Guarded<Json>>();
  auto events = std::make_shared<EventQueue>();
  const auto start = [&](std::uint16_t port) {
    return network->start_remote_server(IpAddress::loopback_v4(), port, published, events, SERVER_TOKEN, sessions);
  };
  auto first = start(0);
  ASSERT_TRUE(first.ok()) << first.error();
  const std::uint16_t port = Remote::port_of(first.value()->url());
  EXPECT_EQ(first.value()->url(), fmt::format("http://127.0.0.1:{}/?t={}", port, SERVER_TOKEN));
  EXPECT_EQ(network->remote_port(), port);
  for (int k = 0; k < 5; ++k) EXPECT_EQ(ask(port, get_request("/api/state", SERVER_TOKEN)).status, 200);
  // The server ends each connection after its reply, so closed connections can linger on this port
  // in TIME_WAIT. Binding it again at once works on Linux only if the listener allows address
  // reuse, which the second start checks.
  first.value().reset();
  EXPECT_TRUE(refused(port));
  EXPECT_EQ(network->remote_port(), std::nullopt);

  auto second = start(port);
  ASSERT_TRUE(second.ok()) << second.error();
  EXPECT_EQ(ask(port, get_request("/api/state", SERVER_TOKEN)).status, 200);
}

TEST(RemoteServer, LinuxReportsAHeldPort) {
  const int holder = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // The port in the zeroed address is 0, so the system picks a free one; getsockname below reads
  // back which.
  ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(holder, 1), 0);
  ASSERT_EQ(getsockname(holder, reinterpret_cast<sockaddr*>(&address), &length), 0);
  const std::uint16_t port = ntohs(address.sin_port);

  auto network = vindle::linux_platform::make_linux_network();
  FakeSessions sessions;
  auto started = network->start_remote_server(IpAddress::loopback_v4(), port, std::make_shared<Guarded<Json>>(),
                                                       std::make_shared<EventQueue>(), std::nullopt, sessions);
  ::close(holder);
  ASSERT_FALSE(started.ok());
  EXPECT_EQ(started.error(),
            fmt::format("cannot listen on port {} (another app may use it): Address already in use (os error 98)", port));
}

TEST(RemoteServer, LinuxNeedsANetworkRouteForEveryInterface) {
  // In a network namespace of its own a child has no route; it reports what it got by exit code.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Root may make a network namespace directly; another user needs a new user namespace with it
    // to get that right. The child of a fork has a single thread, which CLONE_NEWUSER requires,
    // and the test process keeps its own network.
    const int flags = geteuid() == 0 ? CLONE_NEWNET : CLONE_NEWUSER | CLONE_NEWNET;
    // 77 marks "cannot be tested here" and becomes a skip in the parent, apart from 1 for a wrong
    // result. _exit leaves without running the exit handlers the child copied from the test
    // process.
    if (unshare(flags) != 0) _exit(77);
    auto network = vindle::linux_platform::make_linux_network();
    StubAudio audio;
    auto started = network->start_remote_server(IpAddress::unspecified_v4(), 0, std::make_shared<Guarded<Json>>(),
                                                         std::make_shared<EventQueue>(), std::nullopt, audio);
    const bool expected = !started.ok() && started.error() == "no network connection: the phone remote needs Wi-Fi or Ethernet";
    _exit(expected && !network->local_ipv4() ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // A child killed by a signal has no exit code to read, so a crash fails here.
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no network namespace can be made here";
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(RemoteQrCode, HasTheStatedShape) {
  const std::string url = "http://192.168.1.20:8686/?t=0123456789abcdef0123456789abcdef";
  auto svg = remote::qr_svg(url);
  ASSERT_TRUE(svg.ok()) << svg.error();
  std::smatch size;
  // The raw string needs its own delimiter, since the pattern contains a closing bracket followed
  // by a quote, which would end a plain one.
  ASSERT_TRUE(std::regex_search(svg.value(), size, std::regex(R"re(width="(\d+)" height="(\d+)" viewBox="0 0 (\d+) (\d+)")re")));
  // The image has a quiet zone of 4 modules on each side, so its width is the symbol plus 8: 41
  // here for a symbol of 33, which is 21 + 4 * 3.
  const int modules = std::stoi(size[1]) - 8;
  EXPECT_EQ((modules - 21) % 4, 0);  // a QR symbol is 21 + 4k modules wide
  EXPECT_EQ(modules, 33);            // level M, 8-bit: version 4 holds up to 62 bytes, the link has 60
  for (int k = 2; k <= 4; ++k) EXPECT_EQ(size[k], size[1]);
  // The white background covers the quiet zone too, so the code has its light border on a dark
  // page.
  EXPECT_NE(svg.value().find(fmt::format(R"(<rect width="{0}" height="{0}" fill="#ffffff"/>)", modules + 8)),
            std::string::npos);
  EXPECT_NE(svg.value().find(R"(shape-rendering="crispEdges")"), std::string::npos);
  EXPECT_EQ(std::regex_search(svg.value(), std::regex("<path")), true);
  EXPECT_EQ(svg.value().find("<path", svg.value().find("<path") + 1), std::string::npos);  // one path
}

TEST(RemoteQrCode, ReadsBackAsTheLink) {
  Remote r;
  TempFolder folder;
  const std::string svg_file = folder.path() + "/link.svg";
  const std::string png_file = folder.path() + "/link.png";
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // rsvg-convert opens it.
  std::ofstream(svg_file) << r.handle->qr_svg();
  // One module is one unit of the SVG, so zoom 4 draws it 4 pixels wide, enough for the reader to
  // tell modules apart.
  const std::string render = fmt::format("rsvg-convert --zoom 4 -o '{}' '{}'", png_file, svg_file);
  ASSERT_EQ(std::system(render.c_str()), 0) << "rsvg-convert (librsvg2-bin) must be installed";
  FILE* reader = ::popen(fmt::format("zbarimg --quiet --raw '{}' 2>/dev/null", png_file).c_str(), "r");
  ASSERT_NE(reader, nullptr);
  std::string decoded;
  char buffer[256];
  while (std::fgets(buffer, sizeof buffer, reader)) decoded += buffer;
  // pclose gives the reader's exit status, which is not 0 when it finds no code or is not
  // installed.
  ASSERT_EQ(::pclose(reader), 0) << "zbarimg (zbar-tools) must be installed and find the code";
  // zbarimg ends each code it prints with a line break, which is not part of the link.
  EXPECT_EQ(decoded, r.handle->url() + "\n");
}
