#pragma once
// Semantic versions (SemVer 2.0): reading, canonical text and the release order the feed check
// uses, in which build metadata also ranks.

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "vindle_core/result.hpp"

namespace vindle::update {

struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre;    // dot-separated pre-release identifiers
  std::vector<std::string> build;  // dot-separated build-metadata identifiers
};

// Strict SemVer 2.0 text (no leading "v", no blanks).
vindle_core::Result<SemVer> parse_semver(std::string_view text);

// major.minor.patch, then "-" pre-release and "+" build where present.
std::string semver_text(const SemVer& version);

// Precedence with build metadata ranked last: absent lowest, digit-only identifiers below
// others and compared as numbers (ties by length), more identifiers higher.
std::strong_ordering compare_semver(const SemVer& a, const SemVer& b);

// The text with its leading lower-case "v" characters removed.
std::string_view without_leading_v(std::string_view text);

}  // namespace vindle::update
