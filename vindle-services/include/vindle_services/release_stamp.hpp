#pragma once
// What a release sets in the program after it is built: its version and the update feed's
// address and key. They live in a section of their own in the executable, which the packaging
// script rewrites (scripts/package.sh): a build that is not packaged keeps what its CMake
// options gave, and a package carries the version it is released as without another build.

#include <cstddef>
#include <string>
#include <string_view>

namespace vindle {

// The section's name and size, and the first line of its text; the rest are "key=value" lines
// (version, endpoint, pubkey), then NUL bytes to the end.
inline constexpr std::string_view RELEASE_STAMP_SECTION = ".auravindle_release";
inline constexpr std::size_t RELEASE_STAMP_SIZE = 2048;
inline constexpr std::string_view RELEASE_STAMP_HEADER = "auravindle release stamp 1";

struct ReleaseStamp {
  std::string version;          // major.minor.patch, as SemVer text
  std::string update_endpoint;  // https address of latest.json, or empty: no updates
  std::string update_pubkey;    // Base64 of the minisign public-key file
};

// Reads the stamp's text; a key it does not hold stays empty.
ReleaseStamp read_release_stamp(std::string_view text);

// This program's stamp, read once.
const ReleaseStamp& release_stamp();

}  // namespace vindle
