// Numbers, flags, texts and the value descriptions of the reader's sentences.

#include <cmath>
#include <cstring>
#include <limits>

#include <gtest/gtest.h>

#include "read_helpers.hpp"

using namespace vindle_test;
using vindle_core::Json;

// Pins the two layouts a float can take. From 0.000001 up to just below 1e13 the number is spelled
// out, and a whole value keeps a trailing ".0". Outside that range it turns to an exponent, so
// 9999999e6 gives "9999999000000.0" while 1e13 stays "1e13". Digits are the fewest that identify
// the float: 0.1f gives "0.1", not the longer decimal it really holds.
TEST(FloatText, ShortestFormWithItsLayout) {
  struct Case {
    float value;
    const char* text;
  };
  const Case cases[] = {
      {0.707f, "0.707"},          {1.0f, "1.0"},
      {-50.0f, "-50.0"},          {100.0f, "100.0"},
      {0.0f, "0.0"},              {-0.0f, "-0.0"},
      {0.1f, "0.1"},              {1.5f, "1.5"},
      {48000.0f, "48000.0"},      {123.456f, "123.456"},
      {1e-6f, "0.000001"},        {1.25e-6f, "0.00000125"},
      {9.9e-7f, "9.9e-7"},        {1e-7f, "1e-7"},
      {1e12f, "1000000000000.0"}, {9999999e6f, "9999999000000.0"},
      {1e13f, "1e13"},            {1.5e20f, "1.5e20"},
      {3.4028235e38f, "3.4028235e38"}, {1e-45f, "1e-45"},
      {-2.5e-9f, "-2.5e-9"},      {16777216.0f, "16777216.0"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(written(c.value), c.text) << c.value;
  }
}

// JSON has no literal for infinity or NaN. The float reader refuses null, so such a value does not
// survive a round trip.
TEST(FloatText, NotFiniteIsWrittenAsNull) {
  EXPECT_EQ(written(std::numeric_limits<float>::infinity()), "null");
  EXPECT_EQ(written(-std::numeric_limits<float>::infinity()), "null");
  EXPECT_EQ(written(std::numeric_limits<float>::quiet_NaN()), "null");
}

TEST(FloatText, EveryWrittenFloatReadsBackToTheSameBits) {
  // A spread of magnitudes and mantissas, including subnormals and the layout boundaries.
  std::uint32_t bits = 1;
  for (int i = 0; i < 20000; ++i) {
    // Unsigned arithmetic wraps modulo 2^32, and the fixed start value makes each run test the
    // same sequence of bit patterns.
    bits = bits * 1664525u + 1013904223u;
    float value;
    // Copying the bytes reinterprets the pattern as a float without breaking the aliasing rules.
    std::memcpy(&value, &bits, sizeof value);
    // Infinities and NaNs are written as null, which cannot be read back.
    if (!std::isfinite(value)) continue;
    const std::string text = written(value);
    float back = 0;
    ASSERT_FALSE(vindle_core::read_json(json_of(text), back).has_value()) << text;
    // Comparing bytes rather than values also catches a lost sign, since 0.0 == -0.0 holds.
    ASSERT_EQ(std::memcmp(&back, &value, sizeof value), 0) << text;
  }
}

// Free-form numbers are doubles and switch layout at other points than floats do: 1e-5 is spelled
// out but 1e-6 is not, and 1e15 is spelled out but 1e16 is not. A float of 1e-6 is written
// "0.000001".
TEST(DoubleText, LayoutOfFreeFormNumbers) {
  std::string out;
  vindle_core::write_json(out, Json::parse("[0.5, 1e-5, 1e-6, 1e16, 1e15, 2.0]"));
  EXPECT_EQ(out, "[0.5,0.00001,1e-6,1e16,1000000000000000.0,2.0]");
}

TEST(ValueDescription, ByJsonType) {
  struct Case {
    const char* json;
    const char* described;
  };
  const Case cases[] = {
      {"null", "null"},
      {"true", "boolean `true`"},
      {"false", "boolean `false`"},
      {"3", "integer `3`"},
      {"-1", "integer `-1`"},
      {"18446744073709551615", "integer `18446744073709551615`"},
      {"6980.5", "floating point `6980.5`"},
      {"48000.0", "floating point `48000.0`"},
      {"7e3", "floating point `7000.0`"},
      {"1e-7", "floating point `0.0000001`"},
      {"1e21", "floating point `1000000000000000000000.0`"},
      {R"("a\"b\\c")", R"(string "a\"b\\c")"},
      {R"("line\nnext\ttab\u0001\u0000")", R"(string "line\nnext\ttab\u{1}\0")"},
      {R"("line\nnext\ttab\u0001\u0000")", R"(string "line\nnext\ttab\u{1}\0")"},
      {"[1]", "sequence"},
      {"{}", "map"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(vindle_core::describe_value(json_of(c.json)), c.described) << c.json;
  }
}

TEST(ValueReaders, FloatsTakeAnyNumber) {
  EXPECT_EQ(read_ok<float>("1"), 1.0f);
  EXPECT_EQ(read_ok<float>("-3"), -3.0f);
  EXPECT_EQ(read_ok<float>("0.707"), 0.707f);
  EXPECT_EQ(read_ok<float>("7e3"), 7000.0f);
  // The largest float and the last double below the rounding midpoint read as the largest float.
  EXPECT_EQ(read_ok<float>("3.4028235e38"), std::numeric_limits<float>::max());
  // One double step higher is the midpoint between the largest float and 2^128. That tie rounds to
  // infinity, so the next test expects it to be refused.
  EXPECT_EQ(read_ok<float>("3.4028235677973362e38"), std::numeric_limits<float>::max());
  EXPECT_EQ(read_ok<float>("-3.4028235677973362e38"), -std::numeric_limits<float>::max());
}

// A number that would round to an infinity is refused: no record could write it back.
TEST(ValueReaders, FloatsRefuseWhatRoundsToInfinity) {
  for (const char* number : {"1e39", "-1e39", "1e308", "3.4028235677973366e38"}) {
    SCOPED_TRACE(number);
    // A recognisable start value, so the last check can show that a failed read leaves the target
    // untouched.
    float out = 0.25f;
    const auto err = vindle_core::read_json(json_of(number), out);
    ASSERT_TRUE(err.has_value());
    EXPECT_TRUE((*err).starts_with("invalid value: floating point `")) << *err;
    EXPECT_TRUE((*err).ends_with("`, expected f32")) << *err;
    EXPECT_EQ(out, 0.25f);
  }
}

TEST(ValueReaders, WrongTypesAndRanges) {
  struct Case {
    // A plain function pointer lets one table mix readers for different target types.
    std::string (*read)(std::string_view);
    const char* json;
    const char* sentence;
  };
  // "invalid type" means the wrong kind of JSON value, and "invalid value" means an integer
  // outside the target's range. So 65536 is an invalid value for u16, while 6980.0 is an invalid
  // type although it is whole.
  const Case cases[] = {
      {read_error<float>, R"("1")", R"(invalid type: string "1", expected f32)"},
      {read_error<float>, "null", "invalid type: null, expected f32"},
      {read_error<float>, "true", "invalid type: boolean `true`, expected f32"},
      {read_error<bool>, "1", "invalid type: integer `1`, expected a boolean"},
      {read_error<bool>, "0", "invalid type: integer `0`, expected a boolean"},
      {read_error<bool>, R"("true")", R"(invalid type: string "true", expected a boolean)"},
      {read_error<std::uint16_t>, "65536", "invalid value: integer `65536`, expected u16"},
      {read_error<std::uint16_t>, "-1", "invalid value: integer `-1`, expected u16"},
      {read_error<std::uint16_t>, "6980.5", "invalid type: floating point `6980.5`, expected u16"},
      {read_error<std::uint16_t>, "6980.0", "invalid type: floating point `6980.0`, expected u16"},
      {read_error<std::uint16_t>, "7e3", "invalid type: floating point `7000.0`, expected u16"},
      {read_error<std::uint32_t>, "4294967296", "invalid value: integer `4294967296`, expected u32"},
      {read_error<std::uint32_t>, "48000.0", "invalid type: floating point `48000.0`, expected u32"},
      {read_error<std::uint64_t>, "-1", "invalid value: integer `-1`, expected usize"},
      {read_error<std::uint64_t>, "null", "invalid type: null, expected usize"},
      {read_error<std::string>, "3", "invalid type: integer `3`, expected a string"},
      {read_error<std::string>, "[]", "invalid type: sequence, expected a string"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.read(c.json), c.sentence) << c.json;
  }
  EXPECT_EQ(read_ok<std::uint16_t>("65535"), 65535);
  // "-0" is a JSON integer of value 0; as a float it keeps its sign, as -0.0 does.
  EXPECT_EQ(read_ok<std::uint16_t>("-0"), 0);
  EXPECT_EQ(read_ok<std::uint64_t>("-0"), 0u);
  // The sign bit is checked directly because -0.0 compares equal to 0.0.
  EXPECT_TRUE(std::signbit(read_ok<float>("-0")));
  EXPECT_TRUE(std::signbit(read_ok<float>("-0.0")));
  EXPECT_FALSE(std::signbit(read_ok<float>("0")));
  EXPECT_EQ(read_ok<std::uint32_t>("4294967295"), 4294967295u);
  EXPECT_EQ(read_ok<std::uint64_t>("18446744073709551615"), 18446744073709551615ull);
}

TEST(TextWriter, EscapesControlsAndRepairsBadBytes) {
  EXPECT_EQ(written(std::string("a\"b\\c\n\t\x01/é")), "\"a\\\"b\\\\c\\n\\t\\u0001/é\"");
  // A lone continuation byte, a cut sequence and an encoded surrogate each become U+FFFD.
  EXPECT_EQ(written(std::string("x\x80y")), "\"x\xEF\xBF\xBDy\"");
  // Repair goes byte by byte: the two bytes of the cut sequence give two replacement characters
  // (EF BF BD each), and the three surrogate bytes below give three.
  EXPECT_EQ(written(std::string("\xE2\x82")), "\"\xEF\xBF\xBD\xEF\xBF\xBD\"");
  EXPECT_EQ(written(std::string("\xED\xA0\x80")), "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\"");
  EXPECT_EQ(written(std::string("\xF0\x9F\x8E\xB5")), "\"\xF0\x9F\x8E\xB5\"");
}

TEST(ParseJson, MalformedTextGetsOneSentence) {
  // The last two are well-formed numbers too large for a double; they are refused rather than read
  // as infinity.
  const char* bad[] = {"", "{", "[1,]", "{\"a\":}", "nul", "\"\xff\"", "{} x", "[1 2]", "[1e345]", "-1e400"};
  for (const char* text : bad) {
    auto parsed = vindle_core::parse_json(text);
    ASSERT_FALSE(parsed) << text;
    EXPECT_TRUE(parsed.error().starts_with("invalid JSON: ")) << parsed.error();
    EXPECT_EQ(parsed.error().find('\n'), std::string::npos);
  }
}

TEST(ParseJson, OnlyWhitespaceMayFollowTheValue) {
  using namespace std::string_literals;
  // The s suffix keeps the embedded NULs; a plain C string would end at the first one and hide
  // what follows.
  for (const std::string& text : {"{}\0junk"s, "{}\0"s, "\0{}"s, "{\"a\":\"x\0\"}"s, "{} x"s}) {
    auto parsed = vindle_core::parse_json(text);
    EXPECT_FALSE(parsed) << text;
  }
  // Byte positions count from 1: the braces are bytes 1 and 2, so the NUL is byte 3.
  EXPECT_EQ(vindle_core::parse_json("{}\0junk"s).error(), "invalid JSON: a NUL byte at byte 3");
  EXPECT_TRUE(vindle_core::parse_json("{} \r\n\t"));
}

TEST(ErrorSentences, QuoteAtMost200CharactersOfOutsideText) {
  const std::string ellipsis = "\u2026";
  // A string value: 200 characters (here two-byte ones, never cut in half), then the ellipsis.
  std::string long_name;
  // 300 characters make 600 bytes, so a limit counted in bytes would cut at a different place than
  // the 200 characters expected below.
  for (int i = 0; i < 300; ++i) long_name += "\u00e9";
  std::string expected_name;
  for (int i = 0; i < 200; ++i) expected_name += "\u00e9";
  EXPECT_EQ(vindle_core::describe_value(Json(long_name)), "string \"" + expected_name + ellipsis + "\"");
  // Exactly 200 characters fit, so no ellipsis is added.
  EXPECT_EQ(vindle_core::describe_value(Json(std::string(200, 'a'))), "string \"" + std::string(200, 'a') + "\"");
  EXPECT_EQ(vindle_core::unknown_variant(std::string(1000, 'x'), "one of `int16`"),
            "unknown variant `" + std::string(200, 'x') + ellipsis + "`, expected one of `int16`");
  // The parser's token: 10 MB of spaces before a bad byte.
  auto parsed = vindle_core::parse_json(std::string(10'000'000, ' ') + "x");
  ASSERT_FALSE(parsed);
  // The bound is in bytes and leaves room for the sentence around the 200 quoted characters.
  EXPECT_LT(parsed.error().size(), 400u) << parsed.error().substr(0, 400);
  EXPECT_NE(parsed.error().find(ellipsis), std::string::npos) << parsed.error();
  EXPECT_TRUE(parsed.error().starts_with("invalid JSON: ")) << parsed.error();
}

TEST(ParseJson, NestingIsBounded) {
  // The limit is inclusive: 128 open brackets parse, and the 129th is refused.
  const std::string ok = std::string(128, '[') + std::string(128, ']');
  EXPECT_TRUE(vindle_core::parse_json(ok));
  const std::string deep = std::string(129, '[') + std::string(129, ']');
  auto parsed = vindle_core::parse_json(deep);
  ASSERT_FALSE(parsed);
  EXPECT_EQ(parsed.error(), "invalid JSON: nested deeper than 128 levels");
  // Brackets inside strings do not count.
  const std::string quoted = "[\"" + std::string(1000, '[') + "\"]";
  EXPECT_TRUE(vindle_core::parse_json(quoted));
  // A huge depth is refused without the parser ever seeing it.
  EXPECT_FALSE(vindle_core::parse_json(std::string(1'000'000, '{')));
}
