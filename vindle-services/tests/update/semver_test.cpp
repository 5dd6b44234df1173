// The release order of versions, as the feed check compares them.

#include <gtest/gtest.h>

#include "update/semver.hpp"

using namespace vindle::update;

namespace {

// Parses version strings, compares them in pairs, writes them back as text and checks the sentence
// for each malformed one. The order and text tests parse through this helper, which first drops
// any leading "v"; the refusal test calls parse_semver directly. A version that does not parse is
// reported here and replaced by a default SemVer, so the remaining rows still run.
SemVer version(std::string_view text) {
  auto parsed = parse_semver(without_leading_v(text));
  EXPECT_TRUE(parsed) << text << ": " << (parsed ? "" : parsed.error());
  return parsed ? parsed.value() : SemVer{};
}

// Reduces the result to -1, 0 or 1, so that it can be compared with the table and negated for the
// swapped pair.
int order(std::string_view a, std::string_view b) {
  const auto result = compare_semver(version(a), version(b));
  return result < 0 ? -1 : result > 0 ? 1 : 0;
}

}  // namespace

TEST(SemVerOrder, ComparesAsTheFeedCheckDoes) {
  struct Case {
    const char* a;
    const char* b;
    int expected;  // sign of a compared with b
  };
  // 18446744073709551615 is the largest unsigned 64-bit value and still fits as a major version.
  // Pre-release and build numbers have no such limit: 99999999999999999999 is beyond it and must
  // still rank above 12345678901234567890.
  const Case cases[] = {
      {"0.1.1", "0.1.1", 0},
      {"v0.1.1", "0.1.1", 0},
      {"vv0.1.1", "0.1.1", 0},
      {"0.2.0", "0.1.1", 1},
      {"0.1.10", "0.1.9", 1},
      {"1.0.0", "0.99.99", 1},
      {"0.1.1+1", "0.1.1", 1},          // build metadata ranks: absent is lowest
      {"0.1.1-beta", "0.1.1", -1},      // a pre-release ranks below its release
      {"0.1.1-beta+5", "0.1.1", -1},
      {"1.0.0-alpha", "1.0.0-alpha.1", -1},
      {"1.0.0-alpha.1", "1.0.0-alpha.beta", -1},  // numbers below words
      {"1.0.0-alpha.beta", "1.0.0-beta", -1},
      {"1.0.0-beta.2", "1.0.0-beta.11", -1},      // numbers by value
      {"1.0.0-beta.11", "1.0.0-rc.1", -1},
      {"1.0.0-Z", "1.0.0-a", -1},                 // words by ASCII
      {"1.0.0+01", "1.0.0+1", 1},                 // equal numbers: the longer ranks higher
      {"1.0.0+2", "1.0.0+10", -1},
      {"1.0.0+a", "1.0.0+1", 1},
      {"1.0.0+1.a", "1.0.0+1", 1},
      {"1.0.0-12345678901234567890", "1.0.0-9999999999999999999", 1},  // 20 digits, past 64 bits
      {"1.0.0+12345678901234567890", "1.0.0+99999999999999999999", -1},
      {"18446744073709551615.0.0", "18446744073709551614.0.0", 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(order(c.a, c.b), c.expected) << c.a << " vs " << c.b;
    // Swapping the two versions must turn the sign around, so each row also catches a comparison
    // that favours one side.
    EXPECT_EQ(order(c.b, c.a), -c.expected) << c.b << " vs " << c.a;
  }
}

TEST(SemVerText, IsCanonical) {
  EXPECT_EQ(semver_text(version("v0.2.0")), "0.2.0");
  // The zero in "build.07" has to survive: build metadata may have leading zeros, and 07 ranks
  // differently from 7.
  EXPECT_EQ(semver_text(version("1.2.3-rc.1+build.07")), "1.2.3-rc.1+build.07");
}

TEST(SemVerText, RefusesWhatIsNotAVersion) {
  // 18446744073709551616 is one more than a version number can hold. "-01" is refused, although
  // "+01" is accepted in the order test. Spaces are not trimmed.
  const std::pair<const char*, const char*> cases[] = {
      {"", "empty string, expected a semver version"},
      {"1.2", "unexpected end of input while parsing patch version number"},
      {"1", "unexpected end of input while parsing minor version number"},
      {"01.2.3", "invalid leading zero in major version number"},
      {"1.2.3.4", "unexpected character in patch version number"},
      {"1.2.x", "unexpected character in patch version number"},
      {"1.2.3-01", "invalid leading zero in pre-release identifier"},
      {"1.2.3-", "empty identifier segment in pre-release"},
      {"1.2.3-a..b", "empty identifier segment in pre-release"},
      {"1.2.3+", "empty identifier segment in build metadata"},
      {"1.2.3+a_b", "unexpected character in build metadata"},
      {"18446744073709551616.0.0", "value of major version number exceeds u64::MAX"},
      {" 1.2.3", "unexpected character in major version number"},
  };
  for (const auto& [text, sentence] : cases) {
    auto parsed = parse_semver(text);
    ASSERT_FALSE(parsed) << text;
    EXPECT_EQ(parsed.error(), sentence) << text;
  }
}
