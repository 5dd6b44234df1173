#pragma once
// Feed addresses: reading a URL with libcurl's parser, the endpoint placeholders and the
// percent-encoded running version that fills them.

#include <optional>
#include <string>
#include <string_view>

#include "vindle_core/result.hpp"

namespace vindle::update {

// Who is asking the feed: fixed when the program is built.
struct PlatformIdentity {
  std::string target;                         // "linux"
  std::string arch;                           // "x86_64", "aarch64"
  std::optional<std::string> installer_name;  // none on Linux: "unknown" in addresses
};

// This build's identity.
PlatformIdentity build_platform_identity();

// An absolute URL, in the parser's normalised text; fails with the parser's description.
vindle_core::Result<std::string> parse_absolute_url(std::string_view text);

// The scheme of a URL that parse_absolute_url accepted, in lower case.
std::string url_scheme(const std::string& url);

// Control characters, "+" and every non-ASCII byte become "%XX" (upper-case hex).
std::string percent_encode_version(std::string_view version);

// Replaces {{current_version}}, {{target}}, {{arch}} and {{bundle_type}}, first in their
// percent-encoded forms (braces in a parsed path), then plain (braces in a query).
std::string fill_placeholders(std::string endpoint, std::string_view encoded_version, const PlatformIdentity& identity);

}  // namespace vindle::update
