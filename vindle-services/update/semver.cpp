/*
 * Reads version text into a SemVer, writes it back, and puts two versions in order. parse_semver
 * cuts the text from the right, build metadata first, then pre-release, then the three numbers,
 * and hands the pieces to read_identifiers and read_number, which refuse malformed input with a
 * message naming the part. The comparison relies on what parsing guarantees: identifiers are
 * non-empty and hold only ASCII letters, digits and hyphens.
 */
#include "update/semver.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace vindle::update {

namespace {

using vindle_core::fail;
using vindle_core::Result;

// Empty text is not a number, although all_of alone would accept it.
bool is_digits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_identifier_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

Result<std::uint64_t> read_number(std::string_view text, std::string_view what) {
  if (text.empty()) return fail(fmt::format("empty {} version number", what));
  if (!is_digits(text)) return fail(fmt::format("unexpected character in {} version number", what));
  // A single "0" is valid; "01" is refused.
  if (text.size() > 1 && text[0] == '0') return fail(fmt::format("invalid leading zero in {} version number", what));
  std::uint64_t value = 0;
  for (char c : text) {
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    // Tests for overflow before multiplying. With value 1844674407370955161, digit 5 passes and
    // gives exactly UINT64_MAX, while digit 6 lowers the bound to 1844674407370955160 and is
    // refused.
    if (value > (UINT64_MAX - digit) / 10) return fail(fmt::format("value of {} version number exceeds u64::MAX", what));
    value = value * 10 + digit;
  }
  return value;
}

// Dot-separated identifiers; pre-release numbers must not have leading zeros.
Result<std::vector<std::string>> read_identifiers(std::string_view text, bool pre_release) {
  const std::string_view what = pre_release ? "pre-release" : "build metadata";
  std::vector<std::string> identifiers;
  for (;;) {
    const std::size_t dot = text.find('.');
    const std::string_view part = text.substr(0, dot);
    // Also catches a trailing dot: "rc." leaves empty text for the second round.
    if (part.empty()) return fail(fmt::format("empty identifier segment in {}", what));
    if (!std::all_of(part.begin(), part.end(), is_identifier_char)) {
      return fail(fmt::format("unexpected character in {}", what));
    }
    // "01" is refused in a pre-release but kept in build metadata; "0a" passes in both because it
    // is not all digits.
    if (pre_release && is_digits(part) && part.size() > 1 && part[0] == '0') {
      return fail("invalid leading zero in pre-release identifier");
    }
    identifiers.emplace_back(part);
    if (dot == std::string_view::npos) return identifiers;
    text.remove_prefix(dot + 1);
  }
}

// Digit strings by numeric value, whatever their length.
std::strong_ordering compare_numbers(std::string_view a, std::string_view b) {
  // For text of zeros alone find_first_not_of gives npos, and min turns that into the whole
  // length, so "000" becomes empty and equals "0".
  a.remove_prefix(std::min(a.find_first_not_of('0'), a.size()));
  b.remove_prefix(std::min(b.find_first_not_of('0'), b.size()));
  // Without leading zeros the longer number is the larger, so "10" beats "9" without conversion,
  // and numbers too long for 64 bits still compare.
  if (a.size() != b.size()) return a.size() <=> b.size();
  return a.compare(b) <=> 0;
}

// Identifier by identifier: digit-only ones below others and compared by value, equal values
// by length (only build metadata may have leading zeros); others in ASCII order; when every
// shared identifier is equal, more identifiers rank higher.
std::strong_ordering compare_identifiers(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
    const bool a_number = is_digits(a[i]);
    const bool b_number = is_digits(b[i]);
    std::strong_ordering order = std::strong_ordering::equal;
    if (a_number && b_number) {
      order = compare_numbers(a[i], b[i]);
      // Without this tie-break "1" and "01" would count as equal; here "1" ranks lower.
      if (order == 0) order = a[i].size() <=> b[i].size();
    } else if (a_number != b_number) {
      order = a_number ? std::strong_ordering::less : std::strong_ordering::greater;
    } else {
      order = a[i].compare(b[i]) <=> 0;
    }
    if (order != 0) return order;
  }
  return a.size() <=> b.size();
}

std::string joined(const std::vector<std::string>& identifiers) {
  std::string out;
  for (const std::string& identifier : identifiers) {
    // An empty out marks the first identifier, which holds because parsed identifiers are never
    // empty.
    if (!out.empty()) out += '.';
    out += identifier;
  }
  return out;
}

}  // namespace

Result<SemVer> parse_semver(std::string_view text) {
  if (text.empty()) return fail("empty string, expected a semver version");
  SemVer version;
  // The plus is cut off before the dash is looked for, since build metadata may contain dashes:
  // "1.0.0+a-b" has no pre-release. In "1.0.0-a-b" the first dash splits, leaving "a-b" as one
  // identifier.
  const std::size_t plus = text.find('+');
  if (plus != std::string_view::npos) {
    auto build = read_identifiers(text.substr(plus + 1), false);
    if (!build) return build.failure();
    version.build = std::move(build).value();
    text = text.substr(0, plus);
  }
  const std::size_t dash = text.find('-');
  if (dash != std::string_view::npos) {
    auto pre = read_identifiers(text.substr(dash + 1), true);
    if (!pre) return pre.failure();
    version.pre = std::move(pre).value();
    text = text.substr(0, dash);
  }
  std::uint64_t* numbers[] = {&version.major, &version.minor, &version.patch};
  constexpr std::string_view NAMES[] = {"major", "minor", "patch"};
  for (std::size_t i = 0; i < 3; ++i) {
    const std::size_t dot = i < 2 ? text.find('.') : std::string_view::npos;
    auto number = read_number(text.substr(0, dot), NAMES[i]);
    if (!number) return number.failure();
    *numbers[i] = number.value();
    if (i == 2) break;
    if (dot == std::string_view::npos) {
      // The index i + 1 stays in range because the patch round has already left the loop. "1.2"
      // reports the missing patch number.
      return fail(fmt::format("unexpected end of input while parsing {} version number", NAMES[i + 1]));
    }
    text.remove_prefix(dot + 1);
  }
  return version;
}

// For a version from parse_semver this gives back the text that was parsed, since leading zeros in
// build metadata are kept and elsewhere refused.
std::string semver_text(const SemVer& version) {
  std::string out = fmt::format("{}.{}.{}", version.major, version.minor, version.patch);
  if (!version.pre.empty()) out += "-" + joined(version.pre);
  if (!version.build.empty()) out += "+" + joined(version.build);
  return out;
}

// The first difference decides, so 1.0.0-rc.1 < 1.0.0 < 1.0.0+1 < 1.0.0+2.
std::strong_ordering compare_semver(const SemVer& a, const SemVer& b) {
  if (auto order = a.major <=> b.major; order != 0) return order;
  if (auto order = a.minor <=> b.minor; order != 0) return order;
  if (auto order = a.patch <=> b.patch; order != 0) return order;
  // A version without a pre-release ranks above one with it; absent build metadata ranks lowest.
  if (a.pre.empty() != b.pre.empty()) return a.pre.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  if (auto order = compare_identifiers(a.pre, b.pre); order != 0) return order;
  // Absent build metadata is an empty list, which the final size comparison puts below a non-empty
  // one.
  return compare_identifiers(a.build, b.build);
}

std::string_view without_leading_v(std::string_view text) {
  // Text made up of "v" alone gives npos, which min turns into the full length, leaving empty
  // text.
  text.remove_prefix(std::min(text.find_first_not_of('v'), text.size()));
  return text;
}

}  // namespace vindle::update
