// Full Unicode lower-casing and White_Space trimming.

#include <string>

#include <gtest/gtest.h>

#include "vindle_core/unicode_text.hpp"

using vindle_core::lower_case;
using vindle_core::trim_white_space;

TEST(UnicodeText, LowerCasingUsesTheFullMappings) {
  const std::pair<std::string, std::string> cases[] = {
      {"VoiceMeeterPro.EXE", "voicemeeterpro.exe"},
      {"\u00c4RGER", "\u00e4rger"},
      {"\u0130", "i\u0307"},                                         // capital I with dot: two characters
      {"\u03a3\u0395\u0399\u03a1\u0391\u03a3", "\u03c3\u03b5\u03b9\u03c1\u03b1\u03c2"},  // final sigma
      {"\u212a", "k"},                                               // Kelvin sign
      {"", ""},
      {"a\xff" "B", "a\xef\xbf\xbd" "b"},                            // a stray byte reads as U+FFFD
  };
  for (const auto& [text, lowered] : cases) EXPECT_EQ(lower_case(text), lowered) << text;
}

TEST(UnicodeText, TrimsEveryWhiteSpaceCharacterAndNothingElse) {
  const char* const white[] = {"\t", "\n", "\v", "\f", "\r", " ", "\u0085", "\u00a0", "\u1680", "\u2000",
                               "\u2005", "\u200a", "\u2028", "\u2029", "\u202f", "\u205f", "\u3000"};
  for (const char* space : white) {
    const std::string padded = std::string(space) + "x y" + space + space;
    EXPECT_EQ(trim_white_space(padded), "x y") << padded;
  }
  // Zero-width space, byte order mark and the Mongolian vowel separator are not White_Space.
  for (const char* kept : {"\u200b", "\ufeff", "\u180e"}) {
    const std::string padded = std::string(kept) + "x" + kept;
    EXPECT_EQ(trim_white_space(padded), padded) << padded;
  }
  EXPECT_EQ(trim_white_space(" \u3000 "), "");
  EXPECT_EQ(trim_white_space("x\xe3\x80"), "x\xe3\x80");  // a cut sequence at the end stays
}
