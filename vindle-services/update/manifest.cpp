/*
 * Turns the feed's JSON text into a checked manifest and picks the package for this platform. The
 * parser events pass through a wrapper that builds the usual JSON value and also records repeated
 * member names, which the finished value can no longer show. The manifest reader then consults
 * both the value and that record, and stops at the first failure. Selection comes last and relies
 * on the reader's check that a manifest without platform entries has its own url and signature.
 */
#include "update/manifest.hpp"

#include <set>

#include <fmt/format.h>

namespace vindle::update {

namespace {

using vindle_core::fail;
using vindle_core::Json;
using vindle_core::Result;

// Builds the value as nlohmann's own DOM builder does, but refuses deep nesting and notes
// every member name repeated within one object.
class FeedSax {
 public:
  // The false turns off exceptions in the DOM builder, so errors come back as a false result. The
  // builder writes straight into out.value, so out must outlive this object.
  explicit FeedSax(FeedJson& out) : dom_(out.value, false), out_(out) {}

  bool null() { return dom_.null(); }
  bool boolean(bool value) { return dom_.boolean(value); }
  bool number_integer(Json::number_integer_t value) { return dom_.number_integer(value); }
  bool number_unsigned(Json::number_unsigned_t value) { return dom_.number_unsigned(value); }
  bool number_float(Json::number_float_t value, const std::string& text) { return dom_.number_float(value, text); }
  bool string(std::string& value) { return dom_.string(value); }
  bool binary(Json::binary_t& value) { return dom_.binary(value); }

  // The depth check runs first. If it refuses, the builder is not told of the object, and the
  // false result stops the parser with the sentence already in error_.
  bool start_object(std::size_t count) { return enter() && dom_.start_object(count); }
  bool end_object() {
    // Each end event removes the frame its start event pushed, so the last frame is the innermost
    // open object or array.
    frames_.pop_back();
    return dom_.end_object();
  }
  bool start_array(std::size_t count) { return enter() && dom_.start_array(count); }
  bool end_array() {
    frames_.pop_back();
    return dom_.end_array();
  }

  // A repeated name is noted and parsing goes on, because only the manifest reader knows which
  // repeats matter. The builder then overwrites the earlier value. A name met three times is noted
  // twice.
  bool key(std::string& name) {
    Frame& frame = frames_.back();
    if (!frame.names.insert(name).second) out_.repeated.push_back({path(), name});
    frame.current = name;
    return dom_.key(name);
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) {
    std::string_view message = error.what();
    // Drop the library's "[json.exception.parse_error.101] " tag; keep its sentence.
    if (const auto close = message.find("] "); message.starts_with("[json.exception") && close != message.npos) {
      message.remove_prefix(close + 2);
    }
    // Copies the text, as the message belongs to an exception object that does not outlive this
    // call.
    error_ = message;
    return false;
  }

  const std::string& error() const { return error_; }

 private:
  struct Frame {
    std::set<std::string> names;  // empty for an array
    std::string current;          // the member being read; "[]" in an array
  };

  bool enter() {
    // With 128 levels open the next one is refused, so exactly FEED_JSON_DEPTH levels are
    // accepted. The limit also bounds the memory spent on frames.
    if (frames_.size() >= FEED_JSON_DEPTH) {
      error_ = fmt::format("recursion limit exceeded: nested deeper than {} levels", FEED_JSON_DEPTH);
      return false;
    }
    // An array keeps "[]" as its current name; in an object the first key replaces it.
    frames_.push_back(Frame{{}, "[]"});
    return true;
  }

  std::vector<std::string> path() const {
    std::vector<std::string> keys;
    // The innermost frame is left out, since its name is the repeated member itself. For a "url"
    // repeated in the "linux-x86_64" entry the path is "platforms", "linux-x86_64". Writing i + 1
    // on the left avoids wrapping when there are no frames.
    for (std::size_t i = 0; i + 1 < frames_.size(); ++i) keys.push_back(frames_[i].current);
    return keys;
  }

  nlohmann::detail::json_sax_dom_parser<Json> dom_;
  FeedJson& out_;
  std::vector<Frame> frames_;
  std::string error_;
};

// Gives the failure sentence if one of the names was repeated in the object at exactly this path.
// Repeats of names not listed, or in other objects, are ignored.
std::optional<std::string> repeated_in(const FeedJson& json, const std::vector<std::string>& path,
                                       std::initializer_list<std::string_view> names) {
  for (const RepeatedMember& repeated : json.repeated) {
    if (repeated.path != path) continue;
    for (std::string_view name : names) {
      if (repeated.name == name) return fmt::format("duplicate field `{}`", name);
    }
  }
  return std::nullopt;
}

// An absent member and an explicit null both give an empty optional; a value of another type is a
// failure. Callers that must tell absent from null look at the object again.
Result<std::optional<std::string>> optional_text(const Json& object, const char* name) {
  const auto it = object.find(name);
  if (it == object.end() || it->is_null()) return std::optional<std::string>();
  if (!it->is_string()) return fail(vindle_core::invalid_type(*it, "a string"));
  return std::optional<std::string>(it->get<std::string>());
}

// The parser serves only as a check here: the text is returned as the feed wrote it, not in
// normalised form.
Result<std::optional<std::string>> optional_url(const Json& object, const char* name) {
  auto text = optional_text(object, name);
  // A failure and an absent value are both passed on unchanged, so the line below always has a
  // text.
  if (!text || !text.value()) return text;
  auto url = parse_absolute_url(*text.value());
  if (!url) return fail(fmt::format("invalid value for `{}`: {}", name, url.error()));
  return text;
}

Result<PackageEntry> read_entry(const FeedJson& json, const std::string& key, const Json& value) {
  // Only the repeat record can show this, because the parsed value already holds just the last
  // one.
  if (auto repeated = repeated_in(json, {"platforms", key}, {"url", "signature"})) return fail(*repeated);
  if (!value.is_object()) return fail(vindle_core::invalid_type(value, "a package entry object"));
  PackageEntry entry;
  auto url = optional_url(value, "url");
  if (!url) return url.failure();
  // optional_url treats absent and null alike, so the two are told apart here: an absent url is a
  // missing field, a null one has the wrong type.
  if (!value.contains("url")) return fail(vindle_core::missing_field("url"));
  if (!url.value()) return fail(vindle_core::invalid_type(nullptr, "a string"));
  entry.url = *url.value();
  auto signature = optional_text(value, "signature");
  if (!signature) return signature.failure();
  if (!value.contains("signature")) return fail(vindle_core::missing_field("signature"));
  if (!signature.value()) return fail(vindle_core::invalid_type(nullptr, "a string"));
  entry.signature = *signature.value();
  return entry;
}

Result<std::optional<std::map<std::string, PackageEntry>>> read_platforms(const FeedJson& json) {
  const auto it = json.value.find("platforms");
  // No map and an empty map differ: without a map the manifest's own url is used, while an empty
  // map makes every platform lookup fail.
  if (it == json.value.end() || it->is_null()) return std::optional<std::map<std::string, PackageEntry>>();
  if (!it->is_object()) return fail(vindle_core::invalid_type(*it, "a map of package entries"));
  std::map<std::string, PackageEntry> entries;
  for (const auto& [key, value] : it->items()) {
    auto entry = read_entry(json, key, value);
    // One bad entry fails the whole manifest, even if it is for another platform.
    if (!entry) return entry.failure();
    entries.emplace(key, std::move(entry).value());
  }
  return std::optional<std::map<std::string, PackageEntry>>(std::move(entries));
}

Result<SemVer> read_version(const Json& manifest) {
  const auto version = manifest.find("version");
  // Only one of the two spellings can be present, because read_manifest refuses both together
  // before it calls this.
  const auto it = version != manifest.end() ? version : manifest.find("name");
  if (it == manifest.end()) return fail(vindle_core::missing_field("version"));
  if (!it->is_string()) return fail(vindle_core::invalid_type(*it, "a string"));
  return parse_semver(without_leading_v(it->get_ref<const std::string&>()));
}

}  // namespace

Result<FeedJson> parse_feed_json(std::string_view body) {
  FeedJson out;
  FeedSax sax(out);
  // The final true asks for strict parsing, so anything but whitespace after the first JSON value
  // is an error.
  const bool parsed = Json::sax_parse(body.begin(), body.end(), &sax, nlohmann::detail::input_format_t::json, true);
  if (!parsed) return fail(sax.error().empty() ? std::string("invalid JSON") : sax.error());
  return out;
}

// The order of the checks decides which sentence is reported when several members are wrong:
// repeats first, then the version, notes, date, platforms, url and signature.
Result<ReleaseManifest> read_manifest(const FeedJson& json) {
  const Json& value = json.value;
  if (!value.is_object()) return fail(vindle_core::invalid_type(value, "a release manifest object"));
  if (auto repeated = repeated_in(json, {}, {"version", "notes", "pub_date", "platforms", "url", "signature"})) {
    return fail(*repeated);
  }
  if (repeated_in(json, {}, {"name"}) || (value.contains("version") && value.contains("name"))) {
    return fail("duplicate field `version`");  // `name` is another spelling of `version`
  }
  ReleaseManifest manifest;
  auto version = read_version(value);
  if (!version) return version.failure();
  manifest.version = std::move(version).value();

  auto notes = optional_text(value, "notes");
  if (!notes) return notes.failure();
  manifest.notes = std::move(notes).value();

  auto pub_date = optional_text(value, "pub_date");
  if (!pub_date) return pub_date.failure();
  if (pub_date.value()) {
    auto parsed = parse_rfc3339(*pub_date.value());
    if (!parsed) return fail(fmt::format("invalid value for `pub_date`: {}", parsed.error()));
    manifest.pub_date = parsed.value();
  }

  auto platforms = read_platforms(json);
  if (!platforms) return platforms.failure();
  manifest.platforms = std::move(platforms).value();

  // Read even when the platform entries make them unneeded.
  auto url = optional_url(value, "url");
  if (!url) return url.failure();
  manifest.url = std::move(url).value();
  auto signature = optional_text(value, "signature");
  if (!signature) return signature.failure();
  manifest.signature = std::move(signature).value();

  // newer_release dereferences both members without a test when there are no platforms, so this
  // check must stay.
  if (!manifest.platforms) {
    if (!manifest.url) return fail("the `url` field was not set on the updater response");
    if (!manifest.signature) return fail("the `signature` field was not set on the updater response");
  }
  return manifest;
}

std::vector<std::string> platform_keys(const PlatformIdentity& identity) {
  const std::string base = identity.target + "-" + identity.arch;
  // The more specific key comes first because the lookup takes the first one present.
  if (identity.installer_name) return {base + "-" + *identity.installer_name, base};
  return {base};
}

Result<std::optional<Release>> newer_release(const ReleaseManifest& manifest, const SemVer& current,
                                             const std::vector<std::string>& keys) {
  // Decided before the platform lookup, so a feed that offers nothing newer is no error even when
  // it lacks this platform.
  if (compare_semver(manifest.version, current) <= 0) return std::optional<Release>();
  Release release{manifest.version, manifest.notes, manifest.pub_date, {}, {}};
  if (!manifest.platforms) {
    release.url = *manifest.url;
    release.signature = *manifest.signature;
    return std::optional<Release>(std::move(release));
  }
  for (const std::string& key : keys) {
    if (const auto it = manifest.platforms->find(key); it != manifest.platforms->end()) {
      release.url = it->second.url;
      release.signature = it->second.signature;
      return std::optional<Release>(std::move(release));
    }
  }
  std::string tried;
  // A single key gives "linux-x86_64" in quotes; further ones follow after a comma and a space.
  for (const std::string& key : keys) tried += fmt::format("{}\"{}\"", tried.empty() ? "" : ", ", key);
  return fail(fmt::format("None of the fallback platforms `[{}]` were found in the response `platforms` object", tried));
}

}  // namespace vindle::update
