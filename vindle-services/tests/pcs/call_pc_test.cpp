// Calling another PC: the request bytes a server receives, every kind of reply a server can
// give, the system's limits, and a real call to our own phone remote on 127.0.0.1.

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <thread>

#include "pcs/call_pc.hpp"
#include "pcs/pc_reply.hpp"
#include "remote/remote_test_support.hpp"

namespace {

using namespace std::chrono_literals;
using namespace vindle::pcs;
using vindle_core::Json;
using vindle_test::json_of;

// One connection's worth of a server on 127.0.0.1: it reads the request (head and the body its
// Content-Length names), then plays its part.
class FakePc {
 public:
  using Part = std::function<void(int fd)>;
  // Listens before the thread starts, so a call made right after construction waits in the backlog
  // until accept takes it, and port() is ready as soon as the object exists.
  explicit FakePc(Part part) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Zero-initialised, so the port stays 0 and the kernel picks a free one; several servers can
    // then run side by side without agreeing on numbers.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener_, 4);
    // The chosen port is known after bind and has to be asked for; getsockname overwrites the
    // address with the real one.
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    // The thread holds this, so the object must stay where it was built until the destructor has
    // joined. The request is published before the part plays, which lets request() return even
    // while a part is still holding the connection open.
    thread_ = std::thread([this, part = std::move(part)] {
      const int fd = ::accept(listener_, nullptr, nullptr);
      // This is the way out when nobody called: the destructor's shutdown makes accept fail, and
      // the promise is left unset.
      if (fd < 0) return;
      request_.set_value(read_request(fd));
      part(fd);
      ::close(fd);
    });
  }
  // The order matters: shutdown wakes a thread still blocked in accept, join waits for a part that
  // is still playing, and the descriptor is closed last so that its number cannot be reused while
  // the thread may still use it.
  ~FakePc() {
    ::shutdown(listener_, SHUT_RDWR);
    thread_.join();
    ::close(listener_);
  }
  std::uint16_t port() const { return port_; }
  std::string link(const std::string& code = "abc123") const {
    return fmt::format("http://127.0.0.1:{}/?t={}", port_, code);
  }
  // Can be called once per server, because a second get_future on the same promise throws. The
  // wait is bounded, so a call that never arrives shows up as a readable mismatch, not as a
  // hanging test.
  std::string request() {
    auto future = request_.get_future();
    return future.wait_for(5s) == std::future_status::ready ? future.get() : "(no request)";
  }

  // MSG_NOSIGNAL turns a write to a connection the caller has already closed into an error return;
  // the default SIGPIPE would end the whole test program. The result is dropped because some
  // callers are expected to hang up early.
  static void send_text(int fd, std::string_view text) { (void)::send(fd, text.data(), text.size(), MSG_NOSIGNAL); }

 private:
  // Collects pieces until the head and the body it announces are both there, since one recv may
  // bring any part of the request.
  static std::string read_request(int fd) {
    std::string request;
    char buffer[4096];
    for (;;) {
      if (const std::size_t end = request.find("\r\n\r\n"); end != std::string::npos) {
        const std::size_t at = request.find("Content-Length: ");
        // 16 is the length of "Content-Length: ", so stoul starts at the first digit and stops at
        // the line end. Without the header the body counts as empty.
        const std::size_t body = at == std::string::npos ? 0 : std::stoul(request.substr(at + 16));
        // The 4 is the blank line's own bytes: with the head ending at 100 and a body of 57, the
        // request is complete at 161 bytes.
        if (request.size() >= end + 4 + body) return request;
      }
      const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
      // A caller that closes or fails early still yields what it sent, so the comparison shows the
      // partial text.
      if (got <= 0) return request;
      request.append(buffer, static_cast<std::size_t>(got));
    }
  }

  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::promise<std::string> request_;
  std::thread thread_;
};

// The reply is moved into the returned function, which runs later on the server's thread. FakePc
// closes the connection when the part returns, and that close is what marks the end of the reply
// for the caller.
FakePc::Part answer(std::string reply) {
  return [reply = std::move(reply)](int fd) { FakePc::send_text(fd, reply); };
}

// The system's calls with a shorter wait for data, so that a silent server costs little time
// (still ample for a loaded machine to answer).
PcCallSystem short_limits() {
  // Works on a copy, with the real resolver, connector and clock still in place; cases that need a
  // fake one replace it on top of this.
  PcCallSystem system = system_pc_calls();
  system.limits.idle = 1000ms;
  return system;
}

// The code from the link travels in the X-Token header and not in the request target. Leaving the
// body out makes a GET of the state; giving one makes a POST of the action.
TEST(PcCall, RequestBytesForStateAndAction) {
  FakePc state(answer("HTTP/1.1 200 OK\r\n\r\n{}"));
  ASSERT_TRUE(call_pc(state.link(), std::nullopt, short_limits()));
  EXPECT_EQ(state.request(), fmt::format("GET /api/state HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nX-Token: abc123\r\n"
                                         "Content-Type: application/json\r\nContent-Length: 0\r\n"
                                         "Connection: close\r\n\r\n",
                                         state.port()));

  FakePc action(answer("HTTP/1.1 204 No Content\r\n\r\n"));
  const Json body = json_of(R"({"type":"app_volume","volume":0.5,"pid":7,"name":"Caf\u00e9"})");
  ASSERT_TRUE(call_pc(action.link("Zz9"), body, short_limits()));
  const std::string sent = R"({"name":"Café","pid":7,"type":"app_volume","volume":0.5})";
  EXPECT_EQ(action.request(), fmt::format("POST /api/action HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nX-Token: Zz9\r\n"
                                          "Content-Type: application/json\r\nContent-Length: {}\r\n"
                                          "Connection: close\r\n\r\n{}",
                                          action.port(), sent.size(), sent));
  EXPECT_EQ(sent.size(), 57u);  // é counts two bytes
}

TEST(PcCall, TheDefaultPortIsWrittenInTheHostHeader) {
  // Builds the request text directly, without a server, because the real default port may be taken
  // on the machine that runs the tests.
  const PcLink link{"studio.local", 8686, "abc"};
  EXPECT_TRUE(pc_request(link, std::nullopt).starts_with("GET /api/state HTTP/1.1\r\nHost: studio.local:8686\r\n"));
}

struct ReplyCase {
  std::string what;
  std::string reply;
  // Decides how value_or_error is read: the dumped JSON value when true, the exact error sentence
  // when false.
  bool ok;
  std::string value_or_error;  // JSON text of the value, or the error
};

// Names each case in the test list by what it shows, not by its bytes.
void PrintTo(const ReplyCase& c, std::ostream* out) { *out << c.what; }

class PcReplies : public testing::TestWithParam<ReplyCase> {};

TEST_P(PcReplies, TurnIntoAValueOrASentence) {
  const ReplyCase& c = GetParam();
  FakePc pc(answer(c.reply));
  const auto result = call_pc(pc.link(), std::nullopt, short_limits());
  // Has to be an ASSERT: the lines below read value() or error() according to c.ok, which is valid
  // only if the result agrees with it. The message picks whichever side the result really holds.
  ASSERT_EQ(result.ok(), c.ok) << c.what << ": " << (result ? result.value().dump() : result.error());
  if (c.ok) {
    EXPECT_EQ(result.value().dump(), c.value_or_error) << c.what;
  } else {
    EXPECT_EQ(result.error(), c.value_or_error) << c.what;
  }
}

const std::string NOT_OURS = "not an Auravindle reply";
// 300 characters with a change of letter halfway, so the expected cut at 200 is 150 times e and
// then 50 times x; a cut at another length or from the wrong end would not match.
const std::string LONG_ERROR = std::string(150, 'e') + std::string(150, 'x');

// The first row announces one byte of body yet expects the whole object, so the body runs to the
// close of the connection and Content-Length is not followed. Any Transfer-Encoding header is
// refused, even identity, since the body is not decoded. A 204 gives null whatever follows its
// head. The two nesting rows sit on both sides of the limit of 128, and the é rows show that the
// 200 of an error text counts characters: 400 bytes are kept.
INSTANTIATE_TEST_SUITE_P(
    Replies, PcReplies,
    testing::Values(
        ReplyCase{"state", "HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\n{\"mixer\":null} \r\n", true, R"({"mixer":null})"},
        ReplyCase{"200 null", "HTTP/1.1 200 OK\r\n\r\nnull", true, "null"},
        ReplyCase{"204 with a body", "HTTP/1.1 204 No Content\r\n\r\nnot json at all", true, "null"},
        ReplyCase{"HTTP/1.0, +00 digits", "HTTP/1.0 +04 Whatever\r\n\r\n", false, "that PC answered 4"},
        ReplyCase{"version digits not read", "HTTP/1.x 200 OK\r\n\r\n[1]", true, "[1]"},
        ReplyCase{"200 not JSON", "HTTP/1.1 200 OK\r\n\r\n<html>", false, NOT_OURS},
        ReplyCase{"200 JSON and more", "HTTP/1.1 200 OK\r\n\r\n{} {}", false, NOT_OURS},
        ReplyCase{"200 empty", "HTTP/1.1 200 OK\r\n\r\n", false, NOT_OURS},
        ReplyCase{"200 nested too deep", "HTTP/1.1 200 OK\r\n\r\n" + std::string(129, '[') + std::string(129, ']'),
                  false, NOT_OURS},
        ReplyCase{"200 nested to the limit", "HTTP/1.1 200 OK\r\n\r\n" + std::string(128, '[') + std::string(128, ']'),
                  true, std::string(128, '[') + std::string(128, ']')},
        ReplyCase{"chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\n{}\r\n0\r\n\r\n", false, NOT_OURS},
        ReplyCase{"any case", "HTTP/1.1 200 OK\r\ntRaNsFeR-eNcOdInG: identity\r\n\r\n{}", false, NOT_OURS},
        ReplyCase{"bare LF lines", "HTTP/1.1 200 OK\r\nX: 1\ntransfer-encoding: x\r\n\r\n{}", false, NOT_OURS},
        ReplyCase{"no blank line", "HTTP/1.1 200 OK\r\n{}", false, NOT_OURS},
        ReplyCase{"LF-only blank line", "HTTP/1.1 200 OK\n\n{}", false, NOT_OURS},
        ReplyCase{"not HTTP", "ICY 200 OK\r\n\r\n{}", false, NOT_OURS},
        ReplyCase{"short status line", "HTTP/1.1 20\r\n\r\n{}", false, NOT_OURS},
        ReplyCase{"letters in the status", "HTTP/1.1 2x0 OK\r\n\r\n{}", false, NOT_OURS},
        ReplyCase{"401", "HTTP/1.1 401 Unauthorized\r\n\r\n{\"error\":\"nope\"}", false,
                  "wrong code: copy the link again from that PC's Phone remote"},
        ReplyCase{"422 with an error", "HTTP/1.1 422 X\r\n\r\n{\"error\":\"" + LONG_ERROR + "\"}", false,
                  LONG_ERROR.substr(0, 200)},
        ReplyCase{"422 error counted in characters", "HTTP/1.1 422 X\r\n\r\n{\"error\":\"" +
                  [] { std::string s; for (int i = 0; i < 201; ++i) s += "\xC3\xA9"; return s; }() + "\"}", false,
                  [] { std::string s; for (int i = 0; i < 200; ++i) s += "\xC3\xA9"; return s; }()},
        ReplyCase{"422 error not text", "HTTP/1.1 422 X\r\n\r\n{\"error\":5}", false, "that PC answered 422"},
        ReplyCase{"500 text", "HTTP/1.1 500 Internal Server Error\r\n\r\nsomething broke", false,
                  "that PC answered 500"},
        ReplyCase{"invalid UTF-8 replaced", "HTTP/1.1 200 OK\r\n\r\n\"a\xFF\"", true, "\"a\xEF\xBF\xBD\""},
        ReplyCase{"closed without a reply", "", false, NOT_OURS}));

// The reply is complete and valid, but the caller takes the close as its end; with the connection
// held open, the idle limit of 1000 ms runs out instead.
TEST(PcCall, AServerThatKeepsTheConnectionOpenStopsAnswering) {
  std::promise<void> done;
  // The part captures done by reference, so done is declared before pc and outlives the thread
  // that pc joins. The 5 s wait bounds the part if the signal never comes.
  FakePc pc([&](int fd) {
    FakePc::send_text(fd, "HTTP/1.1 200 OK\r\n\r\n{}");
    done.get_future().wait_for(5s);
  });
  const auto result = call_pc(pc.link(), std::nullopt, short_limits());
  // Set before the assertions, because a failing ASSERT leaves the test at once and the server's
  // thread would otherwise sit out its full wait.
  done.set_value();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "that PC stopped answering");
}

// Not even a status line arrives here, and the sentence is the same as for a reply left
// unfinished.
TEST(PcCall, ASilentServerStopsAnswering) {
  std::promise<void> done;
  FakePc pc([&](int) { done.get_future().wait_for(5s); });
  const auto result = call_pc(pc.link(), std::nullopt, short_limits());
  done.set_value();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "that PC stopped answering");
}

TEST(PcCall, ReadingLongerThanAllowedIsTooSlowButExactlyTheLimitPasses) {
  // a clock that moves on by a fixed step each time it is read: the call reads it once before
  // the reply and once after each piece
  const auto stepping = [](std::chrono::milliseconds step) {
    // Shared, so that copies of the returned function, such as the one stored in the system,
    // advance a single clock. It starts at the clock's epoch; the first reading is one step.
    auto now = std::make_shared<PcCallSystem::Clock::time_point>();
    return [now, step] { return *now += step; };
  };
  // Sends the head, then single spaces, then the JSON value. White space before the value is
  // legal, so slowness is the one reason for this reply to fail.
  const auto trickle = [](int pieces) {
    return [pieces](int fd) {
      FakePc::send_text(fd, "HTTP/1.1 200 OK\r\n\r\n");
      for (int i = 0; i < pieces; ++i) {
        std::this_thread::sleep_for(50ms);  // each its own read
        FakePc::send_text(fd, " ");
      }
      FakePc::send_text(fd, "{}");
    };
  };
  PcCallSystem system = short_limits();
  // The start reads 1.5 s and the pieces 3, 4.5 and 6 s, so the elapsed time is 1.5, 3 and 4.5 s:
  // the third piece passes the 3 s limit. Six spaces leave room for some of them arriving
  // together.
  system.now = stepping(1500ms);
  FakePc slow(trickle(6));
  const auto too_slow = call_pc(slow.link(), std::nullopt, system);
  ASSERT_FALSE(too_slow);
  EXPECT_EQ(too_slow.error(), "that PC answers too slowly");

  system.now = stepping(3000ms);  // the first piece comes exactly 3 s after the start
  // Sent in one go so that it arrives as one piece; a second piece would read 6 s after the start
  // and fail. Passing at exactly 3 s shows that the limit itself is still allowed.
  FakePc in_time(answer("HTTP/1.1 200 OK\r\n\r\n{}"));
  EXPECT_TRUE(call_pc(in_time.link(), std::nullopt, system));
}

TEST(PcCall, OneByteOverTheLimitIsTooMuch) {
  PcCallSystem system = short_limits();
  system.limits.max_reply = 4096;
  // 4096 is no multiple of 1000, so the limit falls inside a piece and the total has to be kept
  // across at least five reads.
  system.limits.piece = 1000;
  const std::string head = "HTTP/1.1 200 OK\r\n\r\n";
  // The head counts towards the limit: it has 19 bytes, so a total of 4096 means 4075 spaces
  // between the two brackets. Spaces inside an array are valid JSON, which leaves the size as the
  // deciding difference.
  const auto padded = [&](std::size_t total) { return head + "[" + std::string(total - head.size() - 2, ' ') + "]"; };
  FakePc exact(answer(padded(4096)));
  EXPECT_TRUE(call_pc(exact.link(), std::nullopt, system));
  FakePc over(answer(padded(4097)));
  const auto result = call_pc(over.link(), std::nullopt, system);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "that PC sent too much data");
}

// Several cases shorten or shrink the limits on their own copy, so the values used outside the
// tests are pinned here.
TEST(PcCall, TheRealLimits) {
  const PcCallLimits limits = system_pc_calls().limits;
  EXPECT_EQ(limits.connect, 3s);
  EXPECT_EQ(limits.idle, 3s);
  EXPECT_EQ(limits.reading, 3s);
  EXPECT_EQ(limits.max_reply, 1'048'576u);
  EXPECT_EQ(limits.piece, 16'384u);
}

TEST(PcCall, ResolvedAddressesMustBePrivateAndEachFailureIsNamed) {
  PcCallSystem system = short_limits();
  std::vector<std::string> tried;
  const auto address = [](const char* text, std::uint16_t port) {
    vindle_io::IpAddress ip;
    EXPECT_TRUE(vindle_io::parse_ip_literal(text, ip));
    return vindle_io::SocketAddress{ip, port};
  };
  // The fake resolver captures this by reference, so assigning to it between calls changes what
  // the next lookup returns.
  std::vector<vindle_io::SocketAddress> answers;
  system.resolve = [&](const std::string& host, std::uint16_t port)
      -> vindle_core::Result<std::vector<vindle_io::SocketAddress>> {
    tried.push_back(fmt::format("resolve {}:{}", host, port));
    if (host == "gone.local") return vindle_core::fail("Name or service not known");
    return answers;
  };
  // Records the address and the time limit, then fails, so no connection leaves the machine and
  // the caller has to go on to its next address.
  system.connect = [&](const vindle_io::SocketAddress& to, std::chrono::milliseconds limit)
      -> vindle_core::Result<Connection> {
    tried.push_back(fmt::format("connect {} {}", vindle_io::to_string(to), limit.count()));
    return vindle_core::fail("Connection refused (os error 111)");
  };

  // The resolver's own text is replaced by a sentence that names the host.
  auto result = call_pc("http://gone.local/?t=a", std::nullopt, system);
  EXPECT_EQ(result.error(), "gone.local not found on the network");

  // Both addresses are public, so none is left to try. The sentence shows the host in lower case,
  // as the link reader stores it.
  answers = {address("8.8.8.8", 8686), address("2001:db8::1", 8686)};
  result = call_pc("http://Studio.LOCAL/?t=a", std::nullopt, system);
  EXPECT_EQ(result.error(), "studio.local is not on your network");

  // Drops the lookups logged by the two calls above, so that the list below belongs to the next
  // call alone.
  tried.clear();
  answers = {address("8.8.8.8", 8686), address("192.168.1.20", 8686), address("fd00::7", 8686)};
  result = call_pc("http://studio.local/?t=a", std::nullopt, system);
  EXPECT_EQ(result.error(), "offline or blocked by its firewall (Connection refused (os error 111))");
  // The public address is skipped without an attempt and the private ones are tried in the
  // resolver's order. 8686 comes from the link having no port, and 3000 is the connect limit in
  // milliseconds, which short_limits leaves as it is.
  EXPECT_EQ(tried, (std::vector<std::string>{"resolve studio.local:8686", "connect 192.168.1.20:8686 3000",
                                             "connect [fd00::7]:8686 3000"}));
}

// A public address written in the link is refused while the link is read, before any name lookup;
// the flag would show a lookup.
TEST(PcCall, AForeignLinkSendsNothing) {
  PcCallSystem system = short_limits();
  bool used = false;
  system.resolve = [&](const std::string&, std::uint16_t) -> vindle_core::Result<std::vector<vindle_io::SocketAddress>> {
    used = true;
    return vindle_core::fail("x");
  };
  const auto result = call_pc("http://8.8.8.8/?t=a", std::nullopt, system);
  EXPECT_EQ(result.error(), "not an Auravindle remote link: only PCs on your own network or Tailscale can be controlled");
  EXPECT_FALSE(used);
}

TEST(PcCall, ARefusedConnectionOnLoopbackGivesTheSystemsText) {
  // a port nobody listens on: bind one and close it again
  std::uint16_t port = 0;
  {
    // The part never runs: leaving the block destroys the server, which wakes its accept and
    // closes the port before the call below is made.
    FakePc gone([](int) {});
    port = gone.port();
  }
  const auto result = call_pc(fmt::format("http://127.0.0.1:{}/?t=a", port), std::nullopt, short_limits());
  ASSERT_FALSE(result);
  // The expected text is asked from the same helper and not written out, since the wording belongs
  // to the system.
  EXPECT_EQ(result.error(), "offline or blocked by its firewall (" + vindle_io::system_error_text(ECONNREFUSED) + ")");
}

TEST(PcCall, OurOwnRemoteAnswersItsStateAndRefusesAWrongCode) {
  vindle_test::TempWorld world(R"({"local_ipv4":"192.168.1.20"})");
  vindle_test::TestApp test(world.platform());
  const std::string code = "00112233445566778899aabbccddeeff";
  // Port 0 again leaves the choice to the system, so the bound port is read back from the world
  // below. The doubled braces are fmt's way of writing single ones.
  ASSERT_TRUE(test.call("remote_start", fmt::format(R"({{"port":0,"token":"{}"}})", code)).ok);
  ASSERT_EQ(test.call("publish_state", R"({"state":{"running":true}})").json, "null");
  const std::uint16_t port = world.read()["remote_bound_port"].get<std::uint16_t>();
  const std::string link = fmt::format("http://127.0.0.1:{}/?t={}", port, code);

  const auto state = call_pc(link, std::nullopt, system_pc_calls());
  ASSERT_TRUE(state) << state.error();
  EXPECT_EQ(state.value()["mixer"], json_of(R"({"running":true})"));

  EXPECT_TRUE(call_pc(link, json_of(R"({"type":"strip_gain","i":2,"db":-6})"), system_pc_calls()));
  // The action has crossed the whole path, from the caller through the server to the event queue,
  // and comes out with its members sorted by name.
  EXPECT_EQ(test.call("poll_events").json, R"([{"action":{"db":-6,"i":2,"type":"strip_gain"},"kind":"remote"}])");

  // the server's own sentence for an app it does not have, not a status number
  const auto refused = call_pc(link, json_of(R"({"type":"app_mute","pid":99,"muted":true})"), system_pc_calls());
  // The exact wording is left open; what matters is that the text came from the reply's own error
  // member, because the fallback sentence would begin with "that PC answered".
  ASSERT_FALSE(refused);
  EXPECT_FALSE(refused.error().empty());
  EXPECT_EQ(refused.error().find("that PC answered"), std::string::npos) << refused.error();

  // Replaces the first digit, a 0, with f, so the wrong code keeps the right length and alphabet
  // and fails on its content.
  const auto wrong = call_pc(fmt::format("http://127.0.0.1:{}/?t=f{}", port, code.substr(1)), std::nullopt,
                             system_pc_calls());
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error(), "wrong code: copy the link again from that PC's Phone remote");
  EXPECT_EQ(test.call("remote_stop").json, "null");
}

TEST(PcReply, HeadSplitAndTransferEncoding) {
  // One byte short of a blank line is not yet a head.
  EXPECT_FALSE(split_http_head("HTTP/1.1 200 OK\r\n\r"));
  // The first blank line splits and belongs to neither side; later ones stay in the body
  // untouched.
  const auto parts = split_http_head("A\r\n\r\nB\r\n\r\nC");
  ASSERT_TRUE(parts);
  EXPECT_EQ(parts->first, "A");
  EXPECT_EQ(parts->second, "B\r\n\r\nC");
  // The name has to open the line and touch its colon, in which case an empty value is enough. A
  // prefix, a leading space or a space before the colon makes it another header.
  EXPECT_TRUE(has_transfer_encoding("Transfer-Encoding:"));
  EXPECT_FALSE(has_transfer_encoding("X-Transfer-Encoding: chunked"));
  EXPECT_FALSE(has_transfer_encoding(" Transfer-Encoding: chunked"));
  EXPECT_FALSE(has_transfer_encoding("Transfer-Encoding : chunked"));
}

}  // namespace
