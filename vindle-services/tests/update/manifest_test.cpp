// The release manifest, its dates and the feed addresses, read without a network.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "update/manifest.hpp"

using namespace vindle::update;

namespace {

// Without an installer kind there is a single platform key, linux-x86_64, and {{bundle_type}} is
// filled with "unknown".
const PlatformIdentity LINUX{"linux", "x86_64", std::nullopt};

// What the check makes of a feed body for a program at 0.1.1: "decoding: ...", "error: ...",
// "none", or the release as "version|notes|date|url|signature".
std::string outcome(std::string_view body, const PlatformIdentity& identity = LINUX) {
  // The two failure prefixes matter to the feed check: a body that does not decode ends its search
  // through the endpoints, while a manifest that decodes but cannot be read lets it go on to the
  // next one.
  auto json = parse_feed_json(body);
  if (!json) return "decoding: " + json.error();
  auto manifest = read_manifest(json.value());
  if (!manifest) return "error: " + manifest.error();
  // The version is compared before the platform is looked up, so an old release without an entry
  // for this platform is "none" and not an error.
  auto release = newer_release(manifest.value(), parse_semver("0.1.1").value(), platform_keys(identity));
  if (!release) return "error: " + release.error();
  // Two levels: the outer result tells whether the lookup worked, the inner optional whether there
  // is anything newer.
  if (!release.value()) return "none";
  const Release& found = *release.value();
  return fmt::format("{}|{}|{}|{}|{}", semver_text(found.version), found.notes.value_or("null"),
                     found.pub_date ? date_text(*found.pub_date) : "null", found.url, found.signature);
}

// Gives valid JSON at any depth, for example [[[]]] for 3, so only the nesting limit can refuse
// it.
std::string nested(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

}  // namespace

// Each body goes through decoding, reading and comparison in outcome(), and the expected text
// shows where it stopped. Reading covers the whole manifest first: a faulty entry for another
// platform is an error even when the version is old. Build metadata counts in the comparison, so
// 0.1.1+1 is newer than 0.1.1, while 0.1.1-beta is older.
TEST(ReleaseManifest, EveryCaseOfTheCheck) {
  const std::string entry = R"({"url":"https://dl.example/a.zip","signature":"c2ln"})";
  // The object around "deep" is a level of its own: nested(127) makes 128 levels and is read,
  // nested(128) makes 129 and is refused. Dates keep the day of their own offset: 23:30 on
  // 2025-12-31 at -02:00 is already 2026 in UTC but is still reported as 2025-12-31.
  const std::pair<std::string, std::string> cases[] = {
      // Versions: only a strictly greater one is a release.
      {R"({"version":"0.2.0","platforms":{"linux-x86_64":)" + entry + "}}",
       "0.2.0|null|null|https://dl.example/a.zip|c2ln"},
      {R"({"version":"v0.2.0","platforms":{"linux-x86_64":)" + entry + "}}",
       "0.2.0|null|null|https://dl.example/a.zip|c2ln"},
      {R"({"version":"0.1.1","url":"https://dl.example/a","signature":"s"})", "none"},
      {R"({"version":"v0.1.1","url":"https://dl.example/a","signature":"s"})", "none"},
      {R"({"version":"0.1.1-beta","url":"https://dl.example/a","signature":"s"})", "none"},
      {R"({"version":"0.1.1+1","url":"https://dl.example/a","signature":"s"})", "0.1.1+1|null|null|https://dl.example/a|s"},
      {R"({"version":"0.0.9","url":"https://dl.example/a","signature":"s"})", "none"},
      {R"({"name":"0.2.0","url":"https://dl.example/a","signature":"s"})", "0.2.0|null|null|https://dl.example/a|s"},
      // Repeated members; `name` is `version`.
      {R"({"version":"0.2.0","name":"0.2.0","url":"https://dl.example/a","signature":"s"})", "error: duplicate field `version`"},
      {R"({"version":"0.2.0","version":"0.3.0"})", "error: duplicate field `version`"},
      {R"({"name":"0.2.0","name":"0.3.0"})", "error: duplicate field `version`"},
      {R"({"version":"0.2.0","notes":"a","notes":"b","url":"https://dl.example/a","signature":"s"})", "error: duplicate field `notes`"},
      {R"({"version":"0.2.0","platforms":{"linux-x86_64":{"url":"https://dl.example/a","url":"https://dl.example/b","signature":"s"}}})",
       "error: duplicate field `url`"},
      {R"({"version":"0.2.0","x":1,"x":2,"extra":{"y":1,"y":2},"url":"https://dl.example/a","signature":"s"})",
       "0.2.0|null|null|https://dl.example/a|s"},  // members nobody reads may repeat
      // Required members and their types.
      {R"({"notes":"n"})", "error: missing field `version`"},
      {R"({"version":5})", "error: invalid type: integer `5`, expected a string"},
      {R"({"version":"latest"})", "error: unexpected character in major version number"},
      {R"({"version":"0.2.0"})", "error: the `url` field was not set on the updater response"},
      {R"({"version":"0.2.0","platforms":null,"url":"https://dl.example/a"})",
       "error: the `signature` field was not set on the updater response"},
      {R"({"version":"0.2.0","notes":["a"],"url":"https://dl.example/a","signature":"s"})",
       "error: invalid type: sequence, expected a string"},
      {R"(["0.2.0"])", "error: invalid type: sequence, expected a release manifest object"},
      // Platform entries: every one is read, but looked up only for a newer release.
      {R"({"version":"0.2.0","platforms":{"linux-aarch64":)" + entry + "}}",
       R"(error: None of the fallback platforms `["linux-x86_64"]` were found in the response `platforms` object)"},
      {R"({"version":"0.1.0","platforms":{"windows-x86_64":)" + entry + "}}", "none"},
      {R"({"version":"0.1.0","platforms":{"windows-x86_64":{"url":"https://dl.example/a"}}})", "error: missing field `signature`"},
      {R"({"version":"0.1.0","platforms":{"windows-x86_64":{"signature":"s"}}})", "error: missing field `url`"},
      {R"({"version":"0.1.0","platforms":{"windows-x86_64":"https://dl.example/a"}})",
       R"(error: invalid type: string "https://dl.example/a", expected a package entry object)"},
      {R"({"version":"0.2.0","platforms":{"linux-x86_64":{"url":"not a url","signature":"s"}}})",
       "error: invalid value for `url`: Bad scheme"},
      // A top-level url is read even when the entries make it unneeded.
      {R"({"version":"0.2.0","url":"dl/a.zip","platforms":{"linux-x86_64":)" + entry + "}}",
       "error: invalid value for `url`: Bad scheme"},
      // Notes and dates.
      {R"({"version":"0.2.0","notes":"Line 1\n\"quoted\"","url":"https://dl.example/a","signature":"s"})",
       "0.2.0|Line 1\n\"quoted\"|null|https://dl.example/a|s"},
      {R"({"version":"0.2.0","notes":null,"pub_date":null,"url":"https://dl.example/a","signature":"s"})",
       "0.2.0|null|null|https://dl.example/a|s"},
      {R"({"version":"0.2.0","pub_date":"2025-12-31T23:30:00-02:00","url":"https://dl.example/a","signature":"s"})",
       "0.2.0|null|2025-12-31|https://dl.example/a|s"},
      {R"({"version":"0.2.0","pub_date":"2025-03-07T23:30:00-05:00","url":"https://dl.example/a","signature":"s"})",
       "0.2.0|null|2025-03-07|https://dl.example/a|s"},
      {R"({"version":"0.2.0","pub_date":"2025-03-07","url":"https://dl.example/a","signature":"s"})",
       "error: invalid value for `pub_date`: expected a 'T'"},
      // What is not JSON, or nested past the limit, is a decoding failure.
      {"<html>", "decoding: parse error at line 1, column 1: syntax error while parsing value - invalid literal; last read: '<'"},
      {R"({"version":"0.2.0","deep":)" + nested(127) + "}", "error: the `url` field was not set on the updater response"},
      {R"({"version":"0.2.0","deep":)" + nested(128) + "}", "decoding: recursion limit exceeded: nested deeper than 128 levels"},
  };
  // The body is the label, since many cases expect the same text.
  for (const auto& [body, expected] : cases) EXPECT_EQ(outcome(body), expected) << body;
}

// With an installer kind there are two keys, the specific one and the plain one, and the first
// that is found in the manifest gives the package.
TEST(ReleaseManifest, AnInstallerSpecificKeyIsTriedFirst) {
  const PlatformIdentity nsis{"windows", "x86_64", "nsis"};
  EXPECT_EQ(platform_keys(nsis), (std::vector<std::string>{"windows-x86_64-nsis", "windows-x86_64"}));
  EXPECT_EQ(platform_keys(LINUX), (std::vector<std::string>{"linux-x86_64"}));
  // The plain entry is written first in the body, so taking the nsis one shows that the order of
  // the keys decides and not the order in the manifest.
  EXPECT_EQ(outcome(R"({"version":"0.2.0","platforms":{"windows-x86_64":{"url":"https://dl.example/plain","signature":"1"},
                       "windows-x86_64-nsis":{"url":"https://dl.example/nsis","signature":"2"}}})",
                    nsis),
            "0.2.0|null|null|https://dl.example/nsis|2");
  // An entry for another kind of installer is not a substitute: windows-x86_64-msi matches neither
  // key, and the error lists the keys in the order they were tried.
  EXPECT_EQ(outcome(R"({"version":"0.2.0","platforms":{"windows-x86_64-msi":{"url":"https://dl.example/msi","signature":"3"}}})", nsis),
            R"(error: None of the fallback platforms `["windows-x86_64-nsis", "windows-x86_64"]` were found in the response `platforms` object)");
}

// The day is taken as written and not moved to UTC: midnight on 2024-02-29 at +14:00 is still the
// 28th in UTC but reads as the 29th. The day is checked against the month and year, so 29 February
// passes in 2024 and fails in 2025. A second of 60 is accepted for leap seconds. The offset is
// required and needs its colon.
TEST(ReleaseDate, ReadsRfc3339InItsOwnOffset) {
  const std::pair<const char*, const char*> cases[] = {
      {"2025-03-07T18:20:00Z", "2025-03-07"},
      {"2025-03-07t18:20:00.123456789z", "2025-03-07"},
      {"2024-02-29T00:00:00+14:00", "2024-02-29"},
      {"0001-01-01T00:00:60-23:59", "0001-01-01"},
      {"2025-02-29T00:00:00Z", "error: the day component is out of range"},
      {"2025-13-01T00:00:00Z", "error: the month component is out of range"},
      {"2025-03-07T24:00:00Z", "error: the hour component is out of range"},
      {"2025-03-07T18:20:00", "error: expected an offset ('Z', '+' or '-')"},
      {"2025-03-07 18:20:00Z", "error: expected a 'T'"},
      {"2025-03-07T18:20:00+0500", "error: expected a ':'"},
      {"2025-03-07T18:20:00.Z", "error: the fraction of a second has no digits"},
      {"2025-03-07T18:20:00Zjunk", "error: unexpected trailing characters"},
  };
  for (const auto& [text, expected] : cases) {
    auto parsed = parse_rfc3339(text);
    // Both outcomes become one text, so the table can hold dates and error sentences side by side.
    EXPECT_EQ(parsed ? date_text(parsed.value()) : "error: " + parsed.error(), expected) << text;
  }
  // The sign covers hours and minutes together: -(5 * 60 + 30) is -330, not -270.
  EXPECT_EQ(parse_rfc3339("2025-03-07T23:30:00-05:30").value().offset_minutes, -330);
}

// The address is parsed with its placeholders still in it, so the parser has to accept the braces,
// and the filling must recognise them whether they come out plain or as %7B and %7D.
TEST(FeedAddress, PlaceholdersInPathAndQuery) {
  auto endpoint = parse_absolute_url("https://feed.example/update/{{target}}/{{arch}}/{{current_version}}"
                                     "?v={{current_version}}&kind={{bundle_type}}");
  ASSERT_TRUE(endpoint) << endpoint.error();
  // The version appears twice in the address, and each occurrence is replaced.
  EXPECT_EQ(fill_placeholders(endpoint.value(), "0.1.1", LINUX),
            "https://feed.example/update/linux/x86_64/0.1.1?v=0.1.1&kind=unknown");
  // Braces a URL parser encoded are replaced in that form too.
  EXPECT_EQ(fill_placeholders("https://feed.example/%7B%7Btarget%7D%7D/%7B%7Bbundle_type%7D%7D", "0.1.1",
                              PlatformIdentity{"windows", "x86_64", "nsis"}),
            "https://feed.example/windows/nsis");
  // An address without placeholders comes back unchanged.
  EXPECT_EQ(fill_placeholders("https://feed.example/latest.json", "0.1.1", LINUX), "https://feed.example/latest.json");
}

// Digits, letters, dots and hyphens stay as they are. A plus is encoded because a query may read
// it as a blank, which would turn 1.0.0+5 into another text.
TEST(FeedAddress, TheVersionIsPercentEncoded) {
  EXPECT_EQ(percent_encode_version("0.1.1"), "0.1.1");
  EXPECT_EQ(percent_encode_version("1.0.0+5"), "1.0.0%2B5");
  // Encoding works on bytes and writes capital hex digits: the two bytes of one UTF-8 character
  // become %C3%A9, and control characters are encoded too.
  EXPECT_EQ(percent_encode_version("1.0.0-b\x7f\n\xc3\xa9"), "1.0.0-b%7F%0A%C3%A9");
}

// An address needs a scheme, so a bare file name and an empty text are both refused.
TEST(FeedAddress, OnlyAbsoluteUrlsRead) {
  EXPECT_TRUE(parse_absolute_url("https://127.0.0.1:8443/latest.json"));
  // The scheme is given in lower case, so a comparison with "https" also holds for an address
  // written in capitals.
  EXPECT_EQ(url_scheme(parse_absolute_url("HTTPS://feed.example/").value()), "https");
  EXPECT_FALSE(parse_absolute_url("latest.json"));
  EXPECT_FALSE(parse_absolute_url(""));
}
