// The phone remote's routes, access check, state reply and actions, over fake sessions: each
// request is read from its bytes as the server reads it, then answered by the handler.

#include <cmath>
#include <limits>

#include "remote/phone_page.hpp"
#include "remote/remote_api.hpp"
#include "remote_test_support.hpp"

using namespace vindle_test;
using vindle::remote::ClientMap;
using vindle::remote::HttpReply;
using vindle::remote::RemoteApi;

namespace {

// Mixes both letter cases, so a comparison that ignored case or changed it would have something to
// go wrong on.
constexpr const char* API_TOKEN = "0123456789abcdef0123456789ABCDEF";
// The peer address handed to the handler with each request of the Api helper; the client map
// counts phones by address.
const vindle_io::IpAddress PHONE{vindle_io::IpAddress::Family::V4, {192, 168, 1, 30}};

struct Api {
  // Starts as a JSON null, which is why the state reply says "mixer":null until a test stores a
  // snapshot.
  std::shared_ptr<Guarded<Json>> published = std::make_shared<Guarded<Json>>();
  std::shared_ptr<EventQueue> events = std::make_shared<EventQueue>();
  std::shared_ptr<ClientMap> clients = std::make_shared<ClientMap>();
  FakeSessions sessions;
  // Must stay the last member: members are built in the order they are declared, and this one
  // takes all the others. The shared pointers let a test look at the same queue, snapshot and
  // client map the handler uses.
  RemoteApi api{API_TOKEN, published, events, clients, sessions};

  HttpReply answer(std::string_view bytes) {
    // The reader asks the handler, once the head is known, whether the body is wanted, so a test
    // goes through the same decision as a real connection.
    const RequestReader reader = read_request(bytes, [this](const HttpRequest& head) { return api.wants_body(head); });
    EXPECT_EQ(reader.step(), RequestReader::Step::Complete) << bytes;
    return api.handle(reader.request(), PHONE);
  }
  HttpReply post(std::string_view body) { return answer(post_request(API_TOKEN, body)); }
  // Empties the queue as it reads, so a second call returns just what was added in between.
  std::vector<Json> queued() { return drain_events(*events); }
};

// Goes through the JSON writer and not through plain joining, so that quotes inside a sentence are
// escaped as they are in the reply.
std::string error_body(std::string_view text) { return vindle_core::to_json_text(Json{{"error", text}}); }

}  // namespace

TEST(RemoteApiRoutes, AnswerByPathMethodAndCode) {
  struct Case {
    const char* method;
    const char* target;
    bool with_code;
    int status;
    // True when the request carries the right code for a path under /api/, even if the route then
    // turns out not to exist.
    bool counts_phone;
  };
  // The page itself needs no code; the /api/ paths check it before they look for a route, so a
  // wrong method with the right code gives 404 and still counts the phone. /api without its slash
  // and /API/state lie outside that prefix: 404 and no phone counted.
  const Case cases[] = {
      {"GET", "/", false, 200, false},
      {"GET", "/?t=abc", false, 200, false},
      {"POST", "/", true, 404, false},
      {"HEAD", "/", false, 200, false},
      {"HEAD", "/api/state", true, 200, true},
      {"GET", "/index.html", false, 404, false},
      {"GET", "/api", true, 404, false},
      {"GET", "/API/state", true, 404, false},
      {"GET", "/api/state", false, 401, false},
      {"GET", "/api/state?t=x", true, 200, true},
      {"GET", "/api/action", true, 404, true},
      {"POST", "/api/state", true, 404, true},
      {"DELETE", "/api/other", true, 404, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{} {}", c.method, c.target));
    Api api;
    const std::string code = c.with_code ? fmt::format("X-Token: {}\r\n", API_TOKEN) : "";
    // The doubled braces become a body of {}, which matches the announced length of 2. It is sent
    // with GET and HEAD too, so the reader has to complete there as well.
    const HttpReply reply = api.answer(fmt::format("{} {} HTTP/1.1\r\n{}Content-Length: 2\r\n\r\n{{}}", c.method,
                                                   c.target, code));
    EXPECT_EQ(reply.status, c.status);
    if (c.status == 404) {
      EXPECT_EQ(reply.body, error_body("not found"));
    } else if (c.status == 401) {
      EXPECT_EQ(reply.body, error_body("wrong or missing token: scan the QR code again"));
    }
    const bool page = std::string_view(c.target).starts_with("/?") || std::string_view(c.target) == "/";
    EXPECT_EQ(reply.content_type, page && c.status == 200 ? "text/html; charset=utf-8" : "application/json");
    // prune returns how many clients remain, and nothing here is old enough to be dropped.
    EXPECT_EQ(api.clients->prune(), c.counts_phone ? 1u : 0u);
    EXPECT_TRUE(api.queued().empty());
  }
}

TEST(RemoteApiRoutes, ServeThePageAsBuilt) {
  Api api;
  const HttpReply reply = api.answer("GET /?t=abc HTTP/1.1\r\n\r\n");
  EXPECT_EQ(reply.content_type, "text/html; charset=utf-8");
  EXPECT_EQ(reply.body, vindle::remote::phone_page());
  // Both sides of the comparison above come from phone_page(), so an empty page would pass it;
  // this line asks for real content.
  EXPECT_NE(reply.body.find("Auravindle remote"), std::string::npos);
}

TEST(RemoteApiAccess, TakesOnlyTheExactCodeOfTheFirstHeader) {
  const std::string token(API_TOKEN);
  std::string last_wrong = token;
  // The code ends in F, so this one has the same length and differs in its last character alone; a
  // check that stopped early would accept it.
  last_wrong.back() = 'E';
  struct Case {
    std::string headers;
    int status;
  };
  // One character too many and one too few are both refused. With two headers the first decides,
  // even when the second is right. The header's name may be in any case, and blanks around the
  // value, a tab included, are dropped.
  const Case cases[] = {
      {"", 401},
      {"X-Token:\r\n", 401},
      {"X-Token: " + last_wrong + "\r\n", 401},
      {"X-Token: " + token + "0\r\n", 401},
      {"X-Token: " + token.substr(1) + "\r\n", 401},
      {"X-Token: wrong\r\nX-Token: " + token + "\r\n", 401},
      {"x-token: " + token + "\r\n", 200},
      {"X-TOKEN:\t" + token + " \r\n", 200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.headers);
    Api api;
    EXPECT_EQ(api.answer("GET /api/state HTTP/1.1\r\n" + c.headers + "\r\n").status, c.status);
  }
}

TEST(RemoteApiState, ListsSessionsAndTheSnapshotAsGenericValues) {
  Api api;
  // The 0.1f is there for its widening: as a double it is 0.10000000149011612, which is the number
  // in the reply. A peak that is not a number has no JSON form and becomes null, as does a missing
  // device.
  api.sessions.apps = {{1234, "Player", "player", 0.1f, false, std::numeric_limits<float>::quiet_NaN(), std::nullopt, true},
                       {7, "Game", "game", 1.0f, true, 0.5f, "Headphones", false}};
  api.sessions.media = {{"m1", "Music", "Song", "Band", true}};
  const std::string get = get_request("/api/state", API_TOKEN);
  HttpReply reply = api.answer(get);
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.content_type, "application/json");
  EXPECT_EQ(reply.body,
            R"({"apps":[{"device":null,"exe":"player","music":true,"muted":false,"name":"Player","peak":null,"pid":1234,)"
            R"("volume":0.10000000149011612},{"device":"Headphones","exe":"game","music":false,"muted":true,)"
            R"("name":"Game","peak":0.5,"pid":7,"volume":1.0}],)"
            R"("media":[{"app":"Music","artist":"Band","id":"m1","playing":true,"title":"Song"}],"mixer":null})");

  *api.published->lock().value() = json_of(R"({"strips":[{"i":0}],"running":true})");
  // From here the fake's calls fail. The reply then has empty lists in place of the sessions and
  // still carries the snapshot, so a lost sound server does not take the mixer off the phone.
  api.sessions.failure = "the sound server went away";
  reply = api.answer(get);
  EXPECT_EQ(reply.body, R"({"apps":[],"media":[],"mixer":{"running":true,"strips":[{"i":0}]}})");
}

TEST(RemoteApiActions, ReadTheMembersOfServerActions) {
  struct Case {
    std::string body;
    int status;
    std::string error;  // of a 422
    // What the fake sessions must have been asked, as text and in order; empty when the action has
    // to be refused before it reaches them.
    std::vector<std::string> calls;
  };
  // A pid must be a JSON whole number that fits 32 bits: 4294967295 passes, 4294967296 does not,
  // and 1e3 fails because its notation makes it a floating number. Volume takes whole numbers too
  // but must lie from 0 to 1. The looser members do not refuse: a muted that is not true counts as
  // false, an id that is not text as none, and a cmd that is not text as empty.
  const Case cases[] = {
      {R"({"type":"app_volume","pid":1234})", 422, "missing volume", {}},
      {R"({"type":"app_volume","pid":-1,"volume":0.5})", 422, "missing pid", {}},
      {R"({"type":"app_volume","pid":12.5,"volume":0.5})", 422, "missing pid", {}},
      {R"({"type":"app_volume","pid":1e3,"volume":0.5})", 422, "missing pid", {}},
      {R"({"type":"app_volume","pid":4294967296,"volume":0.5})", 422, "missing pid", {}},
      {R"({"type":"app_volume","pid":"5","volume":0.5})", 422, "missing pid", {}},
      {R"({"type":"app_volume","volume":0.5})", 422, "missing pid", {}},
      {R"({"type":"app_volume","pid":1234,"volume":"1"})", 422, "missing volume", {}},
      {R"({"type":"app_volume","pid":4294967295,"volume":0.25})", 204, "", {"volume 4294967295 0.25"}},
      {R"({"type":"app_volume","pid":1234,"volume":1})", 204, "", {"volume 1234 1"}},
      {R"({"type":"app_volume","pid":1234,"volume":0})", 204, "", {"volume 1234 0"}},
      {R"({"type":"app_volume","pid":1234,"volume":7})", 422, "volume must be from 0 to 1", {}},
      {R"({"type":"app_volume","pid":1234,"volume":-1})", 422, "volume must be from 0 to 1", {}},
      {R"({"type":"app_volume","pid":1234,"volume":-0.5})", 422, "volume must be from 0 to 1", {}},
      {R"({"type":"app_volume","pid":1234,"volume":1.0000001})", 422, "volume must be from 0 to 1", {}},
      {R"({"type":"app_volume","pid":1234,"volume":1e39})", 422, "volume must be from 0 to 1", {}},
      {R"({"type":"app_volume","pid":1234,"volume":1e300})", 422, "volume must be from 0 to 1", {}},
      {R"({"type":"app_mute","pid":1234,"muted":1})", 204, "", {"mute 1234 false"}},
      {R"({"type":"app_mute","pid":1234,"muted":"true"})", 204, "", {"mute 1234 false"}},
      {R"({"type":"app_mute","pid":1234,"muted":true})", 204, "", {"mute 1234 true"}},
      {R"({"type":"app_mute","muted":true})", 422, "missing pid", {}},
      {R"({"type":"media","cmd":"next"})", 204, "", {"media none next"}},
      {R"({"type":"media","id":5,"cmd":"prev"})", 204, "", {"media none prev"}},
      {R"({"type":"media","id":"m1","cmd":7})", 204, "", {"media m1 "}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    Api api;
    const HttpReply reply = api.post(c.body);
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(reply.body, c.status == 422 ? error_body(c.error) : "");
    EXPECT_EQ(reply.content_type, c.status == 422 ? "application/json" : "text/plain");
    EXPECT_EQ(api.sessions.calls, c.calls);
    // These actions are carried out by the server through the sessions, so the page must not
    // receive them as events.
    EXPECT_TRUE(api.queued().empty());
  }
}

TEST(RemoteApiActions, AnOperationsFailureIsItsAnswer) {
  Api api;
  // The sentence set here comes back word for word as the error of a 422, so the phone shows the
  // reason the operation itself gave.
  api.sessions.failure = "no program with process id 1234 plays sound";
  const HttpReply reply = api.post(R"({"type":"app_mute","pid":1234,"muted":true})");
  EXPECT_EQ(reply.status, 422);
  EXPECT_EQ(reply.body, error_body("no program with process id 1234 plays sound"));
}

// The counterpart of the server's own actions: these are queued for the page and never reach the
// sessions. The rows include unknown members, a channel written as 7.0 and a gain just inside the
// range of a 32-bit float.
TEST(RemoteApiActions, ForwardWhatThePageCarriesOutUnchanged) {
  for (const char* body :
       {R"({"type":"strip_gain","i":2,"db":-6,"extra":{"kept":[1,2]}})",
        R"({"type":"bus_gain","i":7.0,"db":-3.4028234e38})", R"({"type":"strip_mute","i":0,"on":true})",
        R"({"type":"bus_mute","i":-0,"on":false})", R"({"type":"audio","on":false})"}) {
    SCOPED_TRACE(body);
    Api api;
    EXPECT_EQ(api.post(body).status, 204);
    // Compared as text, because 7.0 and 7 may be equal as values while their texts differ; a
    // number rewritten on the way would show.
    EXPECT_EQ(vindle_core::to_json_text(api.queued()),
              vindle_core::to_json_text(std::vector<Json>{Json{{"kind", "remote"}, {"action", json_of(body)}}}));
    EXPECT_TRUE(api.sessions.calls.empty());
  }
}

TEST(RemoteApiActions, AFullQueueRefusesWithServiceUnavailable) {
  Api api;
  // 256 events fill the queue exactly, and each push has to succeed, so the action posted next is
  // the first one without a place.
  for (int k = 0; k < 256; ++k) EXPECT_TRUE(push_event(*api.events, Json(k)));
  const HttpReply reply = api.post(R"({"type":"audio","on":true})");
  EXPECT_EQ(reply.status, 503);
  EXPECT_EQ(reply.body, error_body("the mixer has not taken the earlier actions yet: try again shortly"));
  const std::vector<Json> queued = api.queued();
  ASSERT_EQ(queued.size(), 256u);
  // Size and last element together show that the refused action was neither added nor pushed an
  // older event out.
  EXPECT_EQ(queued.back(), Json(255));
  EXPECT_EQ(api.post(R"({"type":"audio","on":true})").status, 204);  // drained, the queue takes it again
}

// A body that is no JSON text, and an action the page would drop, are refused before anything
// is queued, with the sentence saying why.
TEST(RemoteApiActions, RefuseWhatThePageCannotReadOrCarryOut) {
  // Well formed apart from its depth, so the nesting limit is the one reason to refuse it.
  const std::string deep = std::string(129, '[') + std::string(129, ']');
  struct Case {
    std::string body;
    std::string error;
    const char* what = nullptr;  // when the body does not say it
  };
  // The checks run from the outside in: encoding, JSON, object, type, then the members that type
  // needs, and the sentence names the first that fails. The channel must be a number from 0 to 7,
  // so 8, -1 and 1.5 are all refused. 1e39 is a fine JSON number but exceeds the largest 32-bit
  // float, about 3.4e38.
  const Case cases[] = {
      {"{\"type\":\"x\xff\"}", "unreadable body", "invalid UTF-8"},
      {"", "body must be JSON", "empty"},
      {"1 2", "body must be JSON"},
      {deep, "body must be JSON", "nested deeper than 128"},
      {"42", "an action must be a JSON object"},
      {"[1,2,3]", "an action must be a JSON object"},
      {R"("strip_gain")", "an action must be a JSON object"},
      {R"({"i":1})", "an action needs a `type` text"},
      {R"({"type":7})", "an action needs a `type` text"},
      {R"({"type":"strip_volume","i":1})", "unknown action type \"strip_volume\""},
      {R"({"type":"strip_gain","i":99,"db":0})", "`i` must be a channel number from 0 to 7"},
      {R"({"type":"bus_gain","i":8,"db":0})", "`i` must be a channel number from 0 to 7"},
      {R"({"type":"bus_gain","i":-1,"db":0})", "`i` must be a channel number from 0 to 7"},
      {R"({"type":"bus_gain","i":1.5,"db":0})", "`i` must be a channel number from 0 to 7"},
      {R"({"type":"bus_gain","i":"1","db":0})", "`i` must be a channel number from 0 to 7"},
      {R"({"type":"strip_mute","on":true})", "`i` must be a channel number from 0 to 7"},
      {R"({"type":"strip_gain","i":1,"db":1e39})", "`db` is beyond what a 32-bit float holds"},
      {R"({"type":"strip_gain","i":1,"db":"-6"})", "`db` must be a number of decibels"},
      {R"({"type":"strip_gain","i":1})", "`db` must be a number of decibels"},
      {R"({"type":"strip_mute","i":1,"on":1})", "`on` must be true or false"},
      {R"({"type":"audio"})", "`on` must be true or false"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what ? c.what : c.body);
    Api api;
    const HttpReply reply = api.post(c.body);
    // These answer 400, whereas a server action with a bad member answers 422.
    EXPECT_EQ(reply.status, 400);
    EXPECT_EQ(reply.body, error_body(c.error));
    EXPECT_TRUE(api.queued().empty());
  }
}

TEST(RemoteApiClients, ForgetPhonesSilentForTenWholeSeconds) {
  auto now = std::chrono::steady_clock::time_point{};
  // The map reads the test's own variable through this function, so time moves when the test says
  // so and no sleeping is needed.
  ClientMap clients([&now] { return now; });
  EXPECT_EQ(clients.prune(), 0u);
  clients.seen(PHONE);
  clients.seen(vindle_io::IpAddress::loopback_v4());
  // From here the two ages differ: the phone was last seen at 0.5 s, the loopback peer at 0 s.
  now += std::chrono::milliseconds(500);
  clients.seen(PHONE);  // a phone polling twice a second is one phone
  EXPECT_EQ(clients.prune(), 2u);
  // The clock now stands at 10.499 s, which makes the phone 9.999 s old, so it stays by one
  // millisecond.
  now += std::chrono::milliseconds(9'999);
  EXPECT_EQ(clients.prune(), 1u);  // the loopback peer, seen 10.0 s ago, is gone
  // The phone is now exactly 10 s old, and that is already too old: the limit itself does not
  // count as recent.
  now += std::chrono::milliseconds(1);
  EXPECT_EQ(clients.prune(), 0u);
}
