#pragma once
// The release manifest the feed answers with: its JSON text read with a depth limit and with
// repeated members noticed, the manifest's members checked, and the newer release picked out.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "update/date_time.hpp"
#include "update/feed_url.hpp"
#include "update/semver.hpp"
#include "vindle_core/json_read.hpp"

namespace vindle::update {

inline constexpr std::size_t FEED_JSON_DEPTH = 128;

// A member name met twice in one object, with the keys of the objects around it ("[]" for
// an array element), outermost first.
struct RepeatedMember {
  std::vector<std::string> path;
  std::string name;
};

struct FeedJson {
  vindle_core::Json value;  // a repeated member holds its last value
  std::vector<RepeatedMember> repeated;
};

// The body as JSON, nested at most FEED_JSON_DEPTH deep; fails with the parser's sentence.
vindle_core::Result<FeedJson> parse_feed_json(std::string_view body);

struct PackageEntry {
  std::string url;
  std::string signature;
};

struct ReleaseManifest {
  SemVer version;
  std::optional<std::string> notes;
  std::optional<DateTime> pub_date;
  std::optional<std::map<std::string, PackageEntry>> platforms;
  std::optional<std::string> url;
  std::optional<std::string> signature;
};

// Reads every member the manifest defines (every platform entry included); the failure is
// the reader's sentence ("missing field `version`", "duplicate field `url`", ...).
vindle_core::Result<ReleaseManifest> read_manifest(const FeedJson& json);

// A newer release with its package for this platform.
struct Release {
  SemVer version;
  std::optional<std::string> notes;
  std::optional<DateTime> pub_date;
  std::string url;
  std::string signature;
};

// The platform keys tried in order: "{target}-{arch}-{installer}" when an installer name is
// recorded, then "{target}-{arch}".
std::vector<std::string> platform_keys(const PlatformIdentity& identity);

// None when the manifest's version is not greater than current; otherwise the release with
// the entry of the first key present, or the sentence naming the keys tried.
vindle_core::Result<std::optional<Release>> newer_release(const ReleaseManifest& manifest, const SemVer& current,
                                                          const std::vector<std::string>& keys);

}  // namespace vindle::update
