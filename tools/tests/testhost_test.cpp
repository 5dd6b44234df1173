// From outside the process: the headless application behind the test bridge answers real
// commands over HTTP, and the executable's tool modes end with their exit codes.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>
#include <httplib.h>

#include "frontend/embedded_assets.hpp"
#include "vindle_testing/process.hpp"
#include "vindle_testing/temp_folder.hpp"

using namespace vindle_test;
using namespace std::chrono_literals;

namespace {

// Runs two built programs as child processes and checks only what they show outside: HTTP answers,
// printed text and exit codes. A SimFolder holds the world.json that describes the simulated
// machine, and its environment points a child at that folder. Host starts the test host there,
// takes the address and token from the first line it prints, and sends each request through one
// HTTP client. The tests declare the folder before the Host, so the child goes away before the
// folder does. They end a Host with stop(), whose exit code of 0 is part of the check.
const std::string TESTHOST = VINDLE_TESTHOST_PATH;
const std::string AURAVINDLE = VINDLE_AURAVINDLE_PATH;

struct SimFolder {
  vindle_test::TempFolder temp;
  std::filesystem::path path = temp.path();
  explicit SimFolder(const std::string& world = "{}") { std::ofstream(path / "world.json") << world; }
  std::map<std::string, std::string> env() const {
    return {{"AURAVINDLE_PLATFORM", "sim"}, {"AURAVINDLE_SIM_DIR", path.string()}};
  }
};

// The running test host and a client holding its token.
class Host {
 public:
  // The address and token exist only once the child has printed its first line, so the client is
  // made in the body and not in the initialiser list. The line must come within 10 seconds.
  explicit Host(const SimFolder& sim, const std::vector<std::string>& args = {}) : child_(TESTHOST, args, sim.env()) {
    const std::string line = child_.read_line(10s);
    std::istringstream words(line);
    std::string listening, url;
    // The line reads "listening", address, token, system; the fourth word is left unread.
    words >> listening >> url >> token_;
    // A constructor cannot use the ASSERT macros, which return from the function, so a wrong first
    // line marks the test as failed and construction goes on.
    EXPECT_EQ(listening, "listening") << "first line: " << line;
    client_ = std::make_unique<httplib::Client>(url);
    client_->set_read_timeout(10, 0);
    // Bodies as the host sent them.
    client_->set_decompress(false);
  }

  // A status of 0 means that no HTTP answer came at all, so a failed connection cannot pass for a
  // refusal by the host.
  struct Answer {
    int status = 0;
    std::string body;
  };

  // An empty token stands for the host's own, so a test that wants a refusal must pass some other
  // text that is not empty.
  Answer post(const std::string& command, const std::string& body = "{}", const std::string& token = "",
              const char* type = "application/json") {
    return post_to("/ipc/" + command, body, token, type);
  }

  Answer post_to(const std::string& path, const std::string& body, const std::string& token = "",
                 const char* type = "application/json") {
    // Asking for compressed answers as a browser does: they come as they stand all the same.
    httplib::Headers headers{{"X-Token", token.empty() ? token_ : token}, {"Accept-Encoding", "gzip, deflate, br, zstd"}};
    auto result = client_->Post(path.c_str(), headers, body, type);
    if (!result) return {};
    return {result->status, result->body};
  }

  // Sends no token, as a browser loading a page would not. The result is empty when the connection
  // fails, so it must be tested before it is dereferenced.
  httplib::Result get(const std::string& path, const httplib::Headers& headers = {}) {
    return client_->Get(path.c_str(), headers);
  }

  const std::string& token() const { return token_; }
  ChildResult stop() { return child_.finish(SIGTERM); }

 private:
  // Members are destroyed in reverse order, so the client closes its connection before the child
  // is torn down.
  Child child_;
  std::string token_;
  std::unique_ptr<httplib::Client> client_;
};

}  // namespace

TEST(TestHost, AnswersCommandsThroughTheRealDispatcher) {
  SimFolder sim;
  Host host(sim);
  EXPECT_EQ(host.post("app_version").body, R"("0.1.1")");
  EXPECT_EQ(host.post("app_version").status, 200);

  const Host::Answer normalized = host.post("normalize", R"({"preset":{"sample_rate":48000}})");
  EXPECT_EQ(normalized.status, 200);
  // The request names only the sample rate; strip_meta right after it shows that normalising
  // filled in the fields left out.
  EXPECT_NE(normalized.body.find(R"("sample_rate":48000,"strip_meta":)"), std::string::npos) << normalized.body;

  // A command with nothing to return answers the JSON text null, not an empty body.
  EXPECT_EQ(host.post("set_graph", R"({"graph":{"strips":[{"gain":0.5},{},{},{},{},{},{},{}]}})").body, "null");
  const Host::Answer missing = host.post("set_graph", "{}");
  EXPECT_EQ(missing.status, 400);
  EXPECT_EQ(missing.body, R"("invalid args `graph` for command `set_graph`: command set_graph missing required key graph")");

  EXPECT_EQ(host.post("meters").body,
            R"({"strips":[0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0],"buses":[0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0]})");
  EXPECT_EQ(host.post("default_status").body,  // an asynchronous command
            R"({"playback":null,"recording":null,"saved_playback":false,"saved_recording":false})");

  // Command names are matched with their case, so a capital A makes an unknown command.
  const Host::Answer unknown = host.post("App_version");
  EXPECT_EQ(unknown.status, 404);
  EXPECT_EQ(unknown.body, R"("Command App_version not found")");

  const Host::Answer malformed = host.post("normalize", R"({"preset":)");
  EXPECT_EQ(malformed.status, 400);
  // Searching backwards from position 0 can only match at the start, so this tests a prefix; the
  // rest of the sentence is the parser's own.
  EXPECT_EQ(malformed.body.rfind(R"("invalid JSON: )", 0), 0u) << malformed.body;

  // This content type reaches the command as raw bytes and is not parsed, so the complaint is
  // about the kind of payload and not about bad JSON.
  EXPECT_EQ(host.post("normalize", "xyz", "", "application/octet-stream").body,
            R"("invalid args `preset` for command `normalize`: command normalize expected a value for key preset but the IPC call used a bytes payload")");

  EXPECT_EQ(host.stop().exit_code, 0);
}

// curl -d sends its body form-encoded: the bridge still reads it as the command's JSON, also past
// the 8 KiB a form may have, and a body past its own limit is refused with a sentence.
TEST(TestHost, ReadsABodyOfAnyTypeAsJson) {
  SimFolder sim;
  Host host(sim);
  // The padding is white space between two closing braces, so the JSON means the same while the
  // body grows to 12,032 bytes, past the 8,192 of a form.
  const std::string preset = R"({"preset":{"sample_rate":44100})" + std::string(12000, ' ') + "}";
  const Host::Answer as_json = host.post("normalize", preset);
  ASSERT_EQ(as_json.status, 200) << as_json.body;
  EXPECT_NE(as_json.body.find(R"("sample_rate":44100)"), std::string::npos);
  for (const char* type : {"application/x-www-form-urlencoded", "text/plain", ""}) {
    const Host::Answer answer = host.post("normalize", preset, "", type);
    EXPECT_EQ(answer.status, 200) << type;
    EXPECT_EQ(answer.body, as_json.body) << type;
  }
  const Host::Answer huge = host.post("normalize", std::string(9 * 1024 * 1024, ' '), "", "application/json");
  EXPECT_EQ(huge.status, 413);
  // The sentence itself contains a bracket followed by a quote, which would end a plain raw
  // string, hence the x delimiter.
  EXPECT_EQ(huge.body, R"x("the body is larger than the bridge takes (8 MiB)")x");
  EXPECT_EQ(host.stop().exit_code, 0);
}

TEST(TestHost, ScansAVbanPortOnLoopback) {
  SimFolder sim;
  Host host(sim);
  // A port held by another socket cannot be scanned: the system's text comes back.
  const int held = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port is still zero here, so the system picks a free one; getsockname then tells which, in
  // network byte order.
  ASSERT_EQ(bind(held, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  socklen_t length = sizeof address;
  getsockname(held, reinterpret_cast<sockaddr*>(&address), &length);
  const std::string port = std::to_string(ntohs(address.sin_port));
  const Host::Answer taken = host.post("vban_scan", R"({"port":)" + port + R"(,"bind":"127.0.0.1"})");
  EXPECT_EQ(taken.status, 400);
  EXPECT_NE(taken.body.find("in use"), std::string::npos) << taken.body;
  close(held);
  // Free now: 1.5 s of listening hears nothing.
  EXPECT_EQ(host.post("vban_scan", R"({"port":)" + port + R"(,"bind":"127.0.0.1"})").body, "[]");
  EXPECT_EQ(host.stop().exit_code, 0);
}

TEST(TestHost, RefusesRequestsWithoutItsToken) {
  SimFolder sim;
  Host host(sim);
  std::string wrong = host.token();
  // Changes only the last character, to 0 or, if it was 0, to 1, so the token keeps its length and
  // is sure to differ.
  wrong.back() = wrong.back() == '0' ? '1' : '0';
  EXPECT_EQ(host.post("app_version", "{}", wrong).status, 401);
  EXPECT_EQ(host.post("app_version", "{}", "short").status, 401);
  EXPECT_EQ(host.stop().exit_code, 0);
}

TEST(TestHost, QueuesAnEventForThePageAsTheShellWould) {
  SimFolder sim;
  Host host(sim);
  EXPECT_EQ(host.post_to("/test/event", R"({"kind":"remote","action":{"type":"strip_gain","i":2,"db":-12}})").status, 204);
  EXPECT_EQ(host.post_to("/test/event", R"({"kind":"tray","action":"toggle"})").status, 204);
  // Without the token nothing is queued; a body that is not one JSON object is refused.
  EXPECT_EQ(host.post_to("/test/event", R"({"kind":"tray","action":"restart"})", "short").status, 401);
  const Host::Answer list = host.post_to("/test/event", "[1]");
  EXPECT_EQ(list.status, 400);
  EXPECT_EQ(list.body, R"("an event is a JSON object")");
  EXPECT_EQ(host.post_to("/test/event", R"({"kind":)").status, 400);
  // Events come back in the order they were posted, with their keys sorted: kind was sent first,
  // yet action leads. None of the three refused posts appears.
  EXPECT_EQ(host.post("poll_events").body,
            R"([{"action":{"db":-12,"i":2,"type":"strip_gain"},"kind":"remote"},{"action":"toggle","kind":"tray"}])");
  // Polling empties the queue, so each event is handed over once.
  EXPECT_EQ(host.post("poll_events").body, "[]");
  EXPECT_EQ(host.stop().exit_code, 0);
}

TEST(TestHost, ServesTheEmbeddedPagesAsTheWindowDoes) {
  SimFolder sim;
  Host host(sim);
  // The expected bytes come from the assets linked into this test, so the comparison needs no copy
  // of the page.
  const auto window_page = vindle::frontend::serve_asset("index.html");
  ASSERT_TRUE(window_page);
  for (const char* path : {"/", "/index.html"}) {
    auto page = host.get(path);
    ASSERT_TRUE(page) << path;
    EXPECT_EQ(page->status, 200);
    EXPECT_EQ(page->body, window_page->body);
    EXPECT_EQ(page->get_header_value("Content-Type"), "text/html; charset=utf-8");
    EXPECT_EQ(page->get_header_value("Content-Security-Policy"), window_page->content_security_policy);
  }
  auto script = host.get("/app.js");
  ASSERT_TRUE(script);
  EXPECT_EQ(script->body, vindle::frontend::serve_asset("/app.js")->body);
  EXPECT_FALSE(script->has_header("Content-Security-Policy"));
  EXPECT_EQ(host.get("/missing.js")->status, 404);
  // As they stand to a browser that takes compressed bodies too: compressing them on every load
  // cost more than loading the page.
  for (const char* path : {"/index.html", "/app.js", "/style.css"}) {
    auto loaded = host.get(path, {{"Accept-Encoding", "gzip, deflate, br, zstd"}});
    ASSERT_TRUE(loaded) << path;
    EXPECT_FALSE(loaded->has_header("Content-Encoding")) << path;
    EXPECT_EQ(loaded->body, vindle::frontend::serve_asset(path)->body) << path;
  }
  // A page request runs no command, and commands still want the token.
  EXPECT_EQ(host.get("/ipc/app_version")->status, 404);
  EXPECT_EQ(host.post("app_version", "{}", "short").status, 401);
  EXPECT_EQ(host.stop().exit_code, 0);
}

TEST(TestHost, ASecondProcessSeesTheSameSimulatedMachine) {
  SimFolder sim(R"({"driver":{"installed":true,"test_mode":true}})");
  Host host(sim);
  // A tool mode runs while the windowed instance is open, and changes what it sees.
  EXPECT_EQ(run_to_end(AURAVINDLE, {"--cable", "create", "Desk"}, sim.env()).exit_code, 0);
  const Host::Answer cables = host.post("list_vw_cables");
  EXPECT_NE(cables.body.find(R"("name":"Desk")"), std::string::npos) << cables.body;
  EXPECT_EQ(host.stop().exit_code, 0);
}

TEST(ToolModes, ExitCodesAndOutput) {
  SimFolder sim(R"({"sessions":[{"endpoint":"spk","pid":5,"image":"/opt/player"}],
                    "playback_devices":[{"id":"spk","name":"Speakers"}],
                    "defaults":{"playback":{"console":"spk"}}})");
  const auto env = sim.env();
  ChildResult apps = run_to_end(AURAVINDLE, {"--apps"}, env);
  EXPECT_EQ(apps.exit_code, 0);
  EXPECT_EQ(apps.out, "Player (player): system default\n");

  // A further argument after the mode is accepted; the mode itself has to come first, as the next
  // test shows with the two swapped round.
  ChildResult defaults = run_to_end(AURAVINDLE, {"--defaults", "--minimized"}, env);
  EXPECT_EQ(defaults.exit_code, 0);
  EXPECT_EQ(defaults.out.rfind("playback console: Speakers\n", 0), 0u) << defaults.out;

  EXPECT_EQ(run_to_end(AURAVINDLE, {"--cable"}, env).exit_code, 1);  // no subcommand
  EXPECT_EQ(run_to_end(AURAVINDLE, {"--restore-defaults"}, env).exit_code, 0);
  // Without the cable driver nothing is created; that failure still exits with 0.
  ChildResult install = run_to_end(AURAVINDLE, {"--install-system"}, env);
  EXPECT_EQ(install.exit_code, 0);
  EXPECT_EQ(run_to_end(AURAVINDLE, {"--uninstall-system"}, env).exit_code, 0);

  // Rewrites the world between runs; each run is a new process, so the next one starts from this
  // text. Listing endpoints now fails, and a file of saved defaults exists for the restore to work
  // on.
  std::ofstream(sim.path / "world.json") << R"({"fail":{"list_endpoints":"no endpoints"},"settings_files":{"previous-defaults.json":"{\"playback\":{}}"}})";
  apps = run_to_end(AURAVINDLE, {"--apps"}, env);
  EXPECT_EQ(apps.exit_code, 0);
  EXPECT_EQ(apps.out, "");
  // The same command ended with 0 above, when the world held no saved defaults and no failure.
  EXPECT_EQ(run_to_end(AURAVINDLE, {"--restore-defaults"}, env).exit_code, 1);
}

TEST(ToolModes, AnythingElseStartsTheApplication) {
  SimFolder sim;
  // Near misses of a mode: wrong case, a value attached, a single dash, and the right word in
  // second place. Host gets its listening line only if the application really starts.
  for (const std::vector<std::string>& args : {std::vector<std::string>{"--Apps"}, {"--apps=1"}, {"-apps"},
                                                {"--minimized", "--apps"}}) {
    Host host(sim, args);
    EXPECT_EQ(host.post("app_version").body, R"("0.1.1")") << args.front();
    EXPECT_EQ(host.stop().exit_code, 0);
  }
}

TEST(StartUp, AFatalFailureExitsWith101) {
  EXPECT_EQ(run_to_end(AURAVINDLE, {}, {{"AURAVINDLE_PLATFORM", "nonsense"}}).exit_code, 101);
  // The platform is needed by tool modes too, so --apps fails in the same way instead of ending
  // with its usual 0.
  EXPECT_EQ(run_to_end(AURAVINDLE, {"--apps"}, {{"AURAVINDLE_PLATFORM", "nonsense"}}).exit_code, 101);
  // The window application cannot be built without a display.
  SimFolder runtime;
  // Both display variables are blank and the runtime folder holds only world.json, so there is no
  // display socket to find there either.
  EXPECT_EQ(run_to_end(AURAVINDLE, {},
                       {{"AURAVINDLE_PLATFORM", "sim"}, {"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""},
                        {"XDG_RUNTIME_DIR", runtime.path.string()}})
                .exit_code,
            101);
}
