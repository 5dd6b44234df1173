// The check and the install against a loopback HTTPS feed (feed_server.py, its CA made at
// test time), with the engine slot and the installer's start watched.

#include <gtest/gtest.h>

#include "update/feed_updater.hpp"
#include "update/http_client.hpp"
#include "vindle_services/record_info.hpp"
#include "vindle_testing/test_app.hpp"
#include "vindle_testing/update_fixtures.hpp"
#include "zip_fixture.hpp"

using namespace vindle_test;
using namespace vindle::update;

namespace {

// The expectations in these tests hold where the build context names linux and x86_64: manifest()
// files its only package under this key.
const std::string ENTRY_KEY = "linux-x86_64";

// The only platform entry takes the url and signature as given, so a test can announce a package
// that is not there or a signature that does not fit. The date has an offset; the check reports
// its day alone, 2025-03-07.
Json manifest(const std::string& version, const std::string& url, const std::string& signature) {
  return Json{{"version", version},
              {"notes", "Fixes"},
              {"pub_date", "2025-03-07T18:20:00-05:00"},
              {"platforms", {{ENTRY_KEY, {{"url", url}, {"signature", signature}}}}}};
}

// The body is dumped to text here because the routes take raw text, which is also how a test
// serves something that is not JSON, such as "<html>".
Json served(const Json& body, int status = 200) { return Json{{"status", status}, {"body", body.dump()}}; }

// Each test gets its own server, key pair and context, so the list of requests starts empty. Tests
// change context_ or the routes first and then run the check, which reads both at that moment.
class Feed : public ::testing::Test {
 protected:
  Feed() {
    context_ = build_context();
    // The test CA is not in the system's store, so without this file each handshake with the feed
    // would fail.
    context_.updater.ca_file = server_.ca_file();
    context_.updater.pubkey = key_.public_key_base64();
    use_endpoints({server_.url("/latest.json")});
  }

  // Replaces the whole list; endpoints set earlier, also the constructor's /latest.json, are gone.
  void use_endpoints(std::vector<std::string> endpoints) { context_.updater.endpoints = std::move(endpoints); }

  // A new updater for each call keeps one case from influencing the next. The result is compared
  // as text, which pins the order of the members and the nulls too.
  std::string check_json() {
    auto updater = make_feed_updater(std::make_unique<RecordingUpdateSystem>());
    return vindle_core::to_json_text(updater->check_update(context_));
  }

  FeedServer server_;
  TestKeyPair key_;
  BuildContext context_;
};

// The install through the command layer, with a fake engine and the installer's start recorded.
class Install : public Feed {
 protected:
  // Feed's constructor has already filled context_ when this one runs. platform() is called while
  // test_ is being made and sets system_ on the way.
  Install() : test_(platform()) {
    test_.handle.set_context(context_);
    // Puts an engine in the slot, so that a test can tell an install that stopped it from one that
    // failed earlier.
    EXPECT_EQ(test_.call("start", R"({"preset":{}})").json, "[]");
  }

  Platform platform() {
    Platform platform = make_sim_platform(std::nullopt);
    platform.devices = std::make_unique<FakeDeviceLayer>();
    auto system = std::make_unique<RecordingUpdateSystem>();
    // The pointer must be taken before the move. The updater owns the recorder from then on, so
    // system_ is good only as long as test_ keeps that updater.
    system_ = system.get();
    platform.updater = make_feed_updater(std::move(system));
    return platform;
  }

  // Serves package at /package, its signature in the manifest.
  void offer(const std::string& package, const std::string& signature, Json route = Json::object()) {
    // The route is a copy of the caller's options (status, length, pieces) with the stored file
    // added, so a table of cases is not changed by offering it.
    server_.put("package", package);
    route["file"] = "package";
    server_.route("/package", route);
    // 0.2.0 is above the running 0.1.1, so an install gets past the version comparison and goes on
    // to the package.
    server_.route("/latest.json", served(manifest("0.2.0", server_.url("/package"), signature)));
    test_.handle.set_context(context_);
  }

  // A lock that cannot be had counts as not running. The guard is local, so the slot is free again
  // for the next command.
  bool engine_running() {
    auto slot = test_.app->engine.lock();
    return slot && *slot.value() != nullptr;
  }
  // The text is "[downloaded,total]", in bytes.
  std::string progress() { return test_.call("update_progress").json; }
  // Gives "null" when the installer was handed over, otherwise the error sentence as a JSON
  // string, quotes included.
  std::string install() { return test_.call("install_update").json; }

  // Must stay declared before test_. Members are initialised in this order, so a later place would
  // set the pointer back to null after platform() had filled it.
  RecordingUpdateSystem* system_ = nullptr;
  TestApp test_;
};

// README comes first, so the installer has to be found among the entries and not just taken from
// the front.
std::string setup_zip() { return zip_archive({stored("README", "read me"), stored("setup.run", "#!/bin/sh\nexit 0\n")}); }

}  // namespace

// The check only reads the manifest: one request is made, and neither the package address nor the
// signature is put to use.
TEST_F(Feed, ANewerReleaseIsReportedWithOnlyTheUpdatersOwnHeaders) {
  server_.route("/latest.json", served(manifest("0.2.0", "https://127.0.0.1/package", "c2ln")));
  EXPECT_EQ(check_json(),
            R"({"current":"0.1.1","available":true,"version":"0.2.0","notes":"Fixes","date":"2025-03-07","error":null})");
  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 1u);
  // Host is copied from the request itself, since its value belongs to the running server. The
  // comparison still fails on an additional header.
  EXPECT_EQ(requests[0]["headers"],
            (Json{{"Host", requests[0]["headers"]["Host"]}, {"User-Agent", "auravindle-updater/0.1.1"}, {"Accept", "application/json"}}));
}

// An unreachable address, an error status or an unreadable manifest moves on to the next endpoint.
// A readable manifest, a 204 or a body that is not JSON ends the search. When the list runs out,
// the remembered error is reported; an error status does not replace it, so {"!", "/missing"}
// still gives the sending error. With nothing but error statuses the general sentence is used.
TEST_F(Feed, EndpointsAreAskedInOrderUntilOneGivesAManifest) {
  const std::string newer = R"({"current":"0.1.1","available":true,"version":"0.2.0","notes":"Fixes","date":"2025-03-07","error":null})";
  const std::string nothing = R"({"current":"0.1.1","available":false,"version":null,"notes":null,"date":null,"error":null})";
  // The sentence goes through the JSON writer so that characters which need escaping match the
  // real output.
  const auto failed = [](const std::string& sentence) {
    return R"({"current":"0.1.1","available":false,"version":null,"notes":null,"date":null,"error":)" +
           vindle_core::to_json_text(sentence) + "}";
  };
  // Kept in one variable because the same address must appear in the endpoint list and in the
  // expected sentence.
  const std::string lost = unreachable_url("/latest.json");
  server_.route("/latest.json", served(manifest("0.2.0", "https://127.0.0.1/package", "c2ln")));
  server_.route("/old.json", served(manifest("0.1.1", "https://127.0.0.1/package", "c2ln")));
  server_.route("/missing", Json{{"status", 404}, {"body", "gone"}});
  server_.route("/broken", Json{{"status", 500}, {"body", "{}"}});
  // A 204 answer has no body and carries no Content-Length, so the route sends neither.
  server_.route("/none", Json{{"status", 204}, {"length", false}});
  server_.route("/html", Json{{"body", "<html>"}});
  server_.route("/unread.json", served(Json{{"notes", "no version"}}));
  server_.route("/moved", Json{{"location", server_.url("/latest.json")}});
  // The redirect leaves https, so it is not followed: the error names the target, and the server
  // sees only /to-http.
  server_.route("/to-http", Json{{"location", "http://127.0.0.1:9/latest.json"}});
  // Redirects to itself without end. The expected 11 requests are the first one and ten followed
  // redirects.
  server_.route("/loop", Json{{"location", server_.url("/loop")}});
  // Blanks between brackets are valid JSON, so only the size can make this fail: the body is
  // FEED_BODY_LIMIT + 2 bytes.
  server_.route("/huge", Json{{"body", "[" + std::string(FEED_BODY_LIMIT, ' ') + "]"}});
  server_.route("/update/linux/x86_64/0.1.1?v=0.1.1&kind=unknown", served(manifest("0.2.0", "https://127.0.0.1/p", "c2ln")));

  const struct {
    std::vector<std::string> paths;  // "!" stands for the unreachable address
    std::string expected;
    // Holds the paths that reached the server, so "!" does not show up here even though it was
    // tried.
    std::vector<std::string> asked;
  } cases[] = {
      {{"/missing", "/latest.json"}, newer, {"/missing", "/latest.json"}},
      {{"/html", "/latest.json"}, failed("error decoding response body for url (" + server_.url("/html") + ")"), {"/html"}},
      {{"!", "/none"}, nothing, {"/none"}},
      {{"!"}, failed("error sending request for url (" + lost + ")"), {}},
      {{"!", "/missing"}, failed("error sending request for url (" + lost + ")"), {"/missing"}},
      {{"/missing", "/broken"}, failed("Could not fetch a valid release JSON from the remote"), {"/missing", "/broken"}},
      {{"/unread.json", "/missing"}, failed("missing field `version`"), {"/unread.json", "/missing"}},
      {{"!", "/unread.json", "/latest.json"}, newer, {"/unread.json", "/latest.json"}},
      {{"/old.json", "/latest.json"}, nothing, {"/old.json"}},
      {{"/moved"}, newer, {"/moved", "/latest.json"}},
      {{"/to-http"}, failed("error following redirect for url (http://127.0.0.1:9/latest.json)"), {"/to-http"}},
      {{"/loop"}, failed("error following redirect for url (" + server_.url("/loop") + ")"), std::vector<std::string>(11, "/loop")},
      {{"/huge"}, failed("error decoding response body for url (" + server_.url("/huge") + ")"), {"/huge"}},
      {{"/update/{{target}}/{{arch}}/{{current_version}}?v={{current_version}}&kind={{bundle_type}}"}, newer,
       {"/update/linux/x86_64/0.1.1?v=0.1.1&kind=unknown"}},
  };
  // The server's list grows over all cases; seen marks where the current case's requests begin.
  std::size_t seen = 0;
  for (const auto& c : cases) {
    std::vector<std::string> endpoints;
    for (const std::string& path : c.paths) endpoints.push_back(path == "!" ? lost : server_.url(path));
    use_endpoints(endpoints);
    EXPECT_EQ(check_json(), c.expected) << c.paths.front();
    const auto requests = server_.requests();
    std::vector<std::string> asked;
    for (std::size_t i = seen; i < requests.size(); ++i) asked.push_back(requests[i]["path"]);
    seen = requests.size();
    EXPECT_EQ(asked, c.asked) << c.paths.front();
  }
}

// With no CA file the system's store decides, and the failed handshake is reported like any other
// sending error. An empty endpoint list has a sentence of its own.
TEST_F(Feed, OnlyTheConfiguredCertificateAuthorityIsTrusted) {
  server_.route("/latest.json", served(manifest("0.2.0", "https://127.0.0.1/package", "c2ln")));
  context_.updater.ca_file.clear();  // the system's store does not know the test CA
  EXPECT_EQ(Json::parse(check_json())["error"], "error sending request for url (" + server_.url("/latest.json") + ")");
  use_endpoints({});
  EXPECT_EQ(Json::parse(check_json())["error"], "Updater does not have any endpoints set.");
  EXPECT_EQ(server_.requests().size(), 0u);  // the TLS handshake failed before any request
}

// An empty list passes here, although a check with no endpoints gives an error. Each address in
// the list is examined, so a good first one does not cover an ftp second one, and text without a
// scheme fails as an address before the https rule applies.
TEST(UpdaterSettings, EndpointsMustBeHttpsAndTheModeKnown) {
  const std::pair<UpdaterSettings, std::string> cases[] = {
      {{{}, "", "passive", ""}, ""},
      {{{"https://releases.example/auravindle/latest.json"}, "", "passive", ""}, ""},
      {{{"http://releases.example/latest.json"}, "", "passive", ""},
       "The configured updater endpoint must use a secure protocol like `https`."},
      {{{"https://a.example/latest.json", "ftp://b.example/latest.json"}, "", "passive", ""},
       "The configured updater endpoint must use a secure protocol like `https`."},
      {{{"latest.json"}, "", "passive", ""}, "Bad scheme"},
      {{{}, "", "silent", ""}, "unknown variant `silent`, expected one of `basicUi`, `quiet`, `passive`"},
  };
  for (const auto& [settings, expected] : cases) {
    auto checked = check_updater_settings(settings);
    // The label is the last endpoint, which is the refused one in the cases that are refused for
    // an address.
    EXPECT_EQ(checked ? "" : checked.error(), expected) << (settings.endpoints.empty() ? "" : settings.endpoints.back());
  }
}

TEST_F(Install, DownloadsVerifiesStopsTheEngineAndHandsOver) {
  const std::string package = setup_zip();
  // The version in the signed text must equal the announced one; with version:0.1.9 the install is
  // refused.
  offer(package, key_.signature_base64(package, "ED", "version:0.2.0"));
  EXPECT_EQ(install(), "null");  // the recorded end returns; the real one never does
  EXPECT_FALSE(engine_running());
  const std::string size = std::to_string(package.size());
  // The server announced the length, so both counters end at the package's size.
  EXPECT_EQ(progress(), "[" + size + "," + size + "]");
  ASSERT_EQ(system_->started.size(), 1u);
  EXPECT_EQ(system_->started[0].installer.filename(), "setup.run");
  EXPECT_EQ(system_->started[0].arguments, (std::vector<std::string>{"/P", "/UPDATE", "/R", "/ARGS", "--minimized"}));
  // The end was asked for exactly once, with status 0.
  EXPECT_EQ(system_->ended_with, std::vector<int>{0});
  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 2u);  // the check again, then the package
  EXPECT_EQ(requests[1]["path"], "/package");
  EXPECT_EQ(requests[1]["headers"]["Accept"], "application/octet-stream");
  EXPECT_EQ(requests[1]["headers"]["User-Agent"], "auravindle-updater/0.1.1");
}

// Each case fails during the download or the verification, both of which come before the engine is
// stopped. The last one announces 300 MiB against a limit of 256 MiB and is refused whatever the
// real size of the body.
TEST_F(Install, AFailureBeforeTheStopLeavesTheEngineRunning) {
  const std::string package = setup_zip();
  std::string changed = package;
  // Flips a single bit, so the length stays the same and only the signature can tell the
  // difference.
  changed[40] ^= 0x20;
  const TestKeyPair other;
  const struct {
    const char* what;
    std::string served;
    std::string signature;
    Json route;
    std::string expected;
  } cases[] = {
      {"not found", package, key_.signature_base64(package), Json{{"status", 404}},
       "`Download request failed with status: 404 Not Found`"},
      {"unknown status", package, key_.signature_base64(package), Json{{"status", 599}},
       "`Download request failed with status: 599 <unknown status code>`"},
      {"one byte changed", changed, key_.signature_base64(package), Json::object(), "The signature verification failed"},
      {"other key", package, other.signature_base64(package), Json::object(),
       "The signature was created with a different key than the one provided"},
      {"rebound version", package, key_.signature_base64(package, "ED", "version:0.1.9"), Json::object(),
       "The update was signed for version 0.1.9 but the update endpoint announced version 0.2.0. The endpoint "
       "response may have been tampered with to force installing a different release."},
      {"announced larger than allowed", package, key_.signature_base64(package), Json{{"length", 300 << 20}},
       "the update package is larger than 256 MiB"},
  };
  for (const auto& c : cases) {
    offer(c.served, c.signature, c.route);
    EXPECT_EQ(install(), vindle_core::to_json_text(c.expected)) << c.what;
    // The engine is started once, in the fixture, and never again here, so a case that stopped it
    // would fail this for the later cases too.
    EXPECT_TRUE(engine_running()) << c.what;
    EXPECT_TRUE(std::filesystem::is_empty(system_->temp.path())) << c.what;
  }
  EXPECT_TRUE(system_->started.empty());
}

// The signatures are good, so unpacking is what refuses these archives. README comes first in
// each, so a bad entry follows a good one and the whole folder has to go.
TEST_F(Install, ARefusedPackageLeavesNothingInTheTemporaryFolder) {
  // Packages signed with the trusted key that are refused while being written out.
  const ZipEntry understated{"setup.run", deflated_zeros(2), 100, 0, true, 0100755};
  const struct {
    const char* what;
    std::string package;
    std::string expected;
  } cases[] = {
      {"sizes understated", zip_archive({stored("README", "read me"), understated}),
       "the update archive is not safe to unpack (setup.run)"},
      {"path out of the folder", zip_archive({stored("README", "read me"), stored("../setup.run", "#!/bin/sh\n")}),
       "the update archive is not safe to unpack (../setup.run)"},
      {"no installer", zip_archive({stored("README", "read me")}), "binary for the current target not found in the archive"},
  };
  for (const auto& c : cases) {
    offer(c.package, key_.signature_base64(c.package));
    EXPECT_EQ(install(), vindle_core::to_json_text(c.expected)) << c.what;
    EXPECT_TRUE(std::filesystem::is_empty(system_->temp.path())) << c.what;
  }

  // An installer that cannot be started is of no use either.
  const std::string package = setup_zip();
  // The recorder notes the attempt and then reports failure, which is why two starts are counted
  // below.
  system_->start_fails = true;
  offer(package, key_.signature_base64(package));
  EXPECT_EQ(install(), vindle_core::to_json_text("Permission denied (os error 13)"));
  EXPECT_TRUE(std::filesystem::is_empty(system_->temp.path()));

  // Only an accepted installer's folder stays.
  system_->start_fails = false;
  // The package offered for the failed start is still being served, so a second install needs no
  // new offer.
  EXPECT_EQ(install(), "null");
  ASSERT_EQ(system_->started.size(), 2u);
  EXPECT_TRUE(std::filesystem::exists(system_->started[1].installer));
  // The installer lies one folder below the temporary one: temp/<update folder>/setup.run.
  EXPECT_EQ(system_->started[1].installer.parent_path().parent_path(), system_->temp.path());
}

// The signature is valid, so the download and the verification pass and the engine is stopped. The
// format is refused only after that, and the engine is not put back.
TEST_F(Install, AFailureAfterTheStopLeavesTheSlotEmpty) {
  const std::string windows_setup = "MZ\x90\x00 an installer for another system";
  offer(windows_setup, key_.signature_base64(windows_setup));
  EXPECT_EQ(install(), vindle_core::to_json_text("invalid updater binary format"));
  EXPECT_FALSE(engine_running());
  EXPECT_TRUE(system_->started.empty());
}

TEST_F(Install, CountsEveryChunkAndRestartsTheCountersOnTheNextRun) {
  const std::string package =
      zip_archive({stored("payload.bin", std::string(100'000, 'p')), stored("setup.run", "#!/bin/sh\nexit 0\n")});
  const std::string size = std::to_string(package.size());
  // Without a Content-Length the total stays 0 while the bytes are counted.
  std::string changed = package;
  // Changes the last byte but not the length, so the complete body is counted before the
  // verification fails.
  changed.back() = 'x';
  offer(changed, key_.signature_base64(package), Json{{"length", false}, {"pieces", 4}});
  EXPECT_EQ(install(), vindle_core::to_json_text("The signature verification failed"));
  EXPECT_EQ(progress(), "[" + size + ",0]");

  // Replaces only the package's route; the manifest still announces 0.2.0. The [0,0] below shows
  // that the counters are cleared even when no byte of a package arrives.
  server_.route("/package", Json{{"status", 404}});
  EXPECT_EQ(install(), vindle_core::to_json_text("`Download request failed with status: 404 Not Found`"));
  EXPECT_EQ(progress(), "[0,0]");

  // An unknown length is no obstacle: the install succeeds with the total still at 0.
  offer(package, key_.signature_base64(package), Json{{"length", false}});
  EXPECT_EQ(install(), "null");
  EXPECT_EQ(progress(), "[" + size + ",0]");
}

// The counters are cleared only once a newer release is found. The values 7 and 9 are set by hand
// so that a reset would show.
TEST_F(Install, NoNewerReleaseLeavesTheCountersAlone) {
  server_.route("/latest.json", served(manifest("0.1.1", server_.url("/package"), "c2ln")));
  // A reference to the app's own counters, so the writes below are what update_progress reads.
  auto& counters = test_.handle.state<vindle::update::Progress>().value().get();
  counters.downloaded = 7;
  counters.total = 9;
  EXPECT_EQ(install(), vindle_core::to_json_text("No update available"));
  EXPECT_EQ(progress(), "[7,9]");
  EXPECT_TRUE(engine_running());
}

TEST(Download, StopsALongerBodyAndATooSlowOne) {
  FeedServer server;
  server.put("big", std::string(2 << 20, 'x'));
  // Without an announced length the limit can only be applied while the body arrives.
  server.route("/big", Json{{"file", "big"}, {"length", false}});
  // 2 MiB in 64 pieces is 32 KiB every 100 ms, about 320 KiB a second, well below the 1 MiB a
  // second asked for below.
  server.route("/slow", Json{{"file", "big"}, {"pieces", 64}, {"pause_ms", 100}});
  const ClientSettings client{"auravindle-updater/0.1.1", server.ca_file()};
  std::uint64_t counted = 0;
  const ChunkSink count = [&](std::size_t length, std::uint64_t) { counted += length; };

  // The limits are the largest size in bytes, the lowest speed in bytes a second, and the seconds
  // it may stay below that speed.
  auto longer = download_package(server.url("/big"), client, count, DownloadLimits{1 << 20, 1024, 60});
  ASSERT_FALSE(longer);
  EXPECT_EQ(longer.error(), "the update package is larger than 1 MiB");
  // The chunk that would cross the limit is not passed to the sink.
  EXPECT_LE(counted, 1u << 20);

  // The size limit of 4 MiB is above the 2 MiB body, so only the speed can end this download.
  auto slow = download_package(server.url("/slow"), client, count, DownloadLimits{4 << 20, 1 << 20, 1});
  ASSERT_FALSE(slow);
  EXPECT_EQ(slow.error(), "error reading the response body for url (" + server.url("/slow") +
                              "): Operation too slow. Less than 1048576 bytes/sec transferred the last 1 seconds");

  auto refused = download_package("ftp://127.0.0.1/package", client, count);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("error sending request for url (ftp://127.0.0.1/package): ")) << refused.error();
}
