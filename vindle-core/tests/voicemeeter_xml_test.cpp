// The settings-file scanner: sections, start tags, attributes, entities and the number rules.

#include <cfloat>
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "vindle_core/voicemeeter_xml.hpp"

using namespace vindle_core;

namespace {

// One element as a line: <name a="value" b="value">text (no escaping; enough to compare).
std::vector<std::string> scanned(std::string_view text) {
  // Elements stay in the order the scan returns them, and repeated attributes are kept, so a
  // comparison of these lines covers both.
  std::vector<std::string> lines;
  for (const XmlElement& element : scan_xml_elements(text)) {
    std::string line = "<" + std::string(element.name);
    for (const XmlAttribute& attribute : element.attributes) {
      line += " " + std::string(attribute.name) + "=\"" + attribute.value + "\"";
    }
    // The ">" is written for self-closing and unfinished tags too. It divides the attributes from
    // the text and says nothing about how the tag ended.
    lines.push_back(line + ">" + element.text);
  }
  return lines;
}

// The attribute names are slices of the tag passed in, so that text must outlive the result; the
// tests pass literals or a named string. A tag without elements gives an empty list, because
// front() on an empty vector is undefined.
std::vector<XmlAttribute> attributes_of(std::string_view tag) {
  auto elements = scan_xml_elements(tag);
  return elements.empty() ? std::vector<XmlAttribute>{} : elements.front().attributes;
}

}  // namespace

// The scanner takes what it can from broken markup instead of refusing it. Tags beginning with
// "/", "!" or "?" give no element, but a start tag inside an XML comment does. An element's text
// runs up to the next "<"; its outer white space is trimmed, its inner blanks stay, and entities
// are replaced both there and in attribute values.
TEST(VoicemeeterXml, ScansStartTagsAsThePartSays) {
  struct Case {
    std::string text;
    std::vector<std::string> elements;
  };
  const Case cases[] = {
      {R"(<Strip index="1" mute="0"/>)", {R"(<Strip index="1" mute="0">)"}},
      {"<LabelStrip1>My Mic</LabelStrip1>", {"<LabelStrip1>My Mic"}},
      {"<a>\n  two  words \r\n</a>", {"<a>two  words"}},
      {"<a>\u3000\u2028x\u00a0</a>", {"<a>x"}},
      {R"(<a x='say "hi"' y="it's"/>)", {R"(<a x="say "hi"" y="it's">)"}},
      {"<a  x = \"1\"  y\t=\t'2'/>", {R"(<a x="1" y="2">)"}},
      {R"(<a x="1"y="2"/>)", {R"(<a x="1" y="2">)"}},  // no blank needed between attributes
      // An unquoted value ends the attribute list; what follows up to the next "<" is text only after ">".
      {R"(<a x="1" y=2 z="3">text</a><b/>)", {R"(<a x="1">)", "<b>"}},
      {R"(<a x=>text</a>)", {"<a>text"}},
      {"<!-- <Hidden a=\"1\"/> --><?xml version=\"1.0\"?><r>", {R"(<Hidden a="1">)", "<r>"}},
      {R"(<a v="&amp;amp;" w="&lt;b&gt;" q="&quot;&apos;" n="&#65;">x &lt; y &amp;amp; z</a>)",
       {R"(<a v="&amp;" w="<b>" q="")" "'\" n=\"&#65;\">x < y &amp; z"}},
      {R"(<a b="1" b="2"/>)", {R"(<a b="1" b="2">)"}},
      // An attribute without "=" takes everything up to the next one, later tags included.
      {R"(<a b><c d="1"/><e/>)", {R"(<a b><c d="1">)", "<e>"}},
      {"<a b c/>", {"<a>"}},  // no "=" at all
      {R"(<a b="open><c/>)", {"<a>", "<c>"}},  // unclosed quote: the scan goes on at the quote
      {R"(<a b= )", {"<a>"}},                   // the text ends after "="
      {"<a/ b=\"1\">", {"<a>"}},                // "/" ends the element
      {"x<", {"<>"}},                           // "<" at the very end: an element without a name
      {"<a", {"<a>"}},
      {"<a\u00a0b=\"1\"/>", {R"(<a b="1">)"}},                   // U+00A0 ends a tag name
      {"<\u00e4\u00df\u2003k='1'>", {"<\u00e4\u00df k=\"1\">"}},  // so does U+2003, after other letters
      {"<a\xc2\x85z='1'>", {"<a z=\"1\">"}},                       // and U+0085
      {"<a\u200bb>", {"<a\u200bb>"}},                              // a zero-width space does not
      {"</a></b><!x>", {}},
      {"", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(scanned(c.text), c.elements) << c.text;
}

TEST(VoicemeeterXml, NamesAreSlicesOfTheText) {
  const std::string text = R"(<Bus index="3"/>)";
  const auto elements = scan_xml_elements(text);
  ASSERT_EQ(elements.size(), 1u);
  // The name begins right after the "<" at position 0, and the attribute at position 5, after
  // "<Bus" and the blank. Comparing addresses instead of letters shows that the names point into
  // the text and are not copies, so a caller must keep the text alive while it uses them.
  EXPECT_EQ(elements[0].name.data(), text.data() + 1);
  EXPECT_EQ(elements[0].attributes[0].name.data(), text.data() + 5);
}

// The start tag has to be exactly "<S>": an attribute or another letter case means no section. An
// end tag before it is skipped, a second start tag is ordinary content, and without an end tag the
// section runs to the end of the text. A missing section and an empty one both give an empty
// result, so a caller cannot tell them apart.
TEST(VoicemeeterXml, SectionRunsFromTheFirstStartTagToTheFirstEndTagAfterIt) {
  const std::pair<std::string, std::string> cases[] = {
      {"<S>one</S><S>two</S>", "one"},
      {"x<S>one<S>two</S>", "one<S>two"},
      {"</S><S>a</S>", "a"},
      {"<S>rest", "rest"},
      {"<S version=\"1\">a</S>", ""},
      {"<s>a</s>", ""},
      {"<S></S>", ""},
  };
  for (const auto& [text, section] : cases) EXPECT_EQ(xml_section(text, "S"), section) << text;
}

// Replacement is a single pass, and its output is not read again: "&amp;lt;" becomes "&lt;" and
// stops there. Numeric references, other names and an entity without its ";" stay as written.
TEST(VoicemeeterXml, UnescapesTheFiveEntitiesOnly) {
  const std::pair<std::string, std::string> cases[] = {
      {"&amp;amp;", "&amp;"},
      {"&amp;lt;", "&lt;"},
      {"&lt;b&gt;", "<b>"},
      {"&quot;&apos;&#38;&#x26;&nbsp;", "\"'&#38;&#x26;&nbsp;"},
      {"&&lt;;&", "&<;&"},
      {"&lt", "&lt"},
      {"", ""},
  };
  for (const auto& [text, unescaped] : cases) EXPECT_EQ(xml_unescape(text), unescaped) << text;
}

// Too large a number gives nothing instead of wrapping: 18446744073709551615 is the largest 64-bit
// value, and one more is refused. Leading zeros do not count towards the size, so the number of
// digits alone cannot decide this. One plus sign is allowed, a minus sign is not.
TEST(VoicemeeterXml, UnsignedDecimalRule) {
  const struct {
    const char* value;
    UintWidth width;
    std::optional<std::uint64_t> read;
  } cases[] = {
      {" +7 ", UintWidth::Bits64, 7},
      {"\u00a07\u3000", UintWidth::Bits64, 7},
      {"007", UintWidth::Bits64, 7},
      {"0", UintWidth::Bits64, 0},
      {"18446744073709551615", UintWidth::Bits64, 18446744073709551615u},
      {"000018446744073709551615", UintWidth::Bits64, 18446744073709551615u},
      {"18446744073709551616", UintWidth::Bits64, std::nullopt},
      {"99999999999999999999", UintWidth::Bits64, std::nullopt},
      {"65535", UintWidth::Bits16, 65535},
      {"65536", UintWidth::Bits16, std::nullopt},
      {"-1", UintWidth::Bits64, std::nullopt},
      {"7a", UintWidth::Bits64, std::nullopt},
      {"", UintWidth::Bits64, std::nullopt},
      {"+", UintWidth::Bits64, std::nullopt},
      {"++7", UintWidth::Bits64, std::nullopt},
      {"1 2", UintWidth::Bits64, std::nullopt},
      {"1.0", UintWidth::Bits64, std::nullopt},
      {"\u0661", UintWidth::Bits64, std::nullopt},  // Arabic-Indic one: ASCII digits only
  };
  for (const auto& c : cases) {
    // Wraps the value in a tag so that it takes the same way as in a file, through the scanner and
    // then the attribute reader.
    const std::string tag = std::string("<a n=\"") + c.value + "\"/>";
    EXPECT_EQ(uint_attr(attributes_of(tag), "n", c.width), c.read) << c.value;
  }
  // The bare parser takes the sign and leading zeros but no blanks; trimming belongs to uint_attr.
  // That is why " 1" fails here while " +7 " is read above.
  EXPECT_EQ(parse_unsigned_decimal("+0012"), 12u);
  EXPECT_EQ(parse_unsigned_decimal(" 1"), std::nullopt);  // names are not trimmed
}

TEST(VoicemeeterXml, FloatingPointRule) {
  const struct {
    const char* value;
    std::optional<float> read;
  } cases[] = {
      {" -3.5 ", -3.5f},
      {"1e3", 1000.0f},
      {".5", 0.5f},
      {"5.", 5.0f},
      {"+2.5E+1", 25.0f},
      {"0.1", 0.1f},
      {"-0", -0.0f},
      {"1e-50", 0.0f},  // below the smallest float: rounds to zero, which is finite
      {"1e-45", 1e-45f},
      {"3.4028235e38", FLT_MAX},
      {"1e39", std::nullopt},
      {"3.4028236e38", std::nullopt},  // rounds up to infinity
      {"1e99999999999999999999", std::nullopt},
      {"NaN", std::nullopt},
      {"inf", std::nullopt},
      {"-infinity", std::nullopt},
      {"3,5", std::nullopt},
      {"", std::nullopt},
      {".", std::nullopt},
      {"e5", std::nullopt},
      {"1e", std::nullopt},
      {"1e+", std::nullopt},
      {"0x10", std::nullopt},
      {"1_0", std::nullopt},
      {"- 1", std::nullopt},
  };
  for (const auto& c : cases) {
    const std::string tag = std::string("<a n=\"") + c.value + "\"/>";
    const auto read = float_attr(attributes_of(tag), "n");
    // Stops the test when one side has a value and the other does not, so that c.read holds a
    // value when it is dereferenced below.
    ASSERT_EQ(read.has_value(), c.read.has_value()) << c.value;
    if (read) {
      EXPECT_EQ(*read, *c.read) << c.value;
      // -0.0 and 0.0 compare equal, so the sign needs a check of its own.
      EXPECT_EQ(std::signbit(*read), std::signbit(*c.read)) << c.value;
    }
  }
  // Rounding to zero keeps the sign, so a tiny negative number becomes -0.0.
  const auto tiny = parse_finite_float("-1e-50");
  ASSERT_TRUE(tiny);
  EXPECT_TRUE(*tiny == 0.0f && std::signbit(*tiny));
}

TEST(VoicemeeterXml, FlagsAndTheFirstAttributeWins) {
  const std::pair<const char*, std::optional<bool>> flags[] = {
      {R"(<a f="1"/>)", true},      {R"(<a f=" 1 "/>)", true},   {R"(<a f="0"/>)", false},
      {R"(<a f=""/>)", false},      {R"(<a f="true"/>)", false}, {R"(<a f="01"/>)", false},
      {R"(<a f="1.0"/>)", false},   {R"(<a g="1"/>)", std::nullopt},
      {R"(<a F="1"/>)", std::nullopt},  // names compare exactly
  };
  // After trimming, the value "1" alone is true; other values, such as "true", "01" or an empty
  // one, are false. No value at all comes back when the attribute is missing, so a caller can tell
  // "off" from "not given".
  for (const auto& [tag, flag] : flags) EXPECT_EQ(flag_attr(attributes_of(tag), "f"), flag) << tag;

  // The first of two attributes counts even when its value is unusable.
  const auto twice = attributes_of(R"(<a index="x" index="2" f="0" f="1" v="high" v="3" s="a" s="b"/>)");
  // The first index is "x", and the usable 2 after it is not tried.
  EXPECT_EQ(index_attr(twice), std::nullopt);
  EXPECT_EQ(flag_attr(twice, "f"), false);
  EXPECT_EQ(float_attr(twice, "v"), std::nullopt);
  EXPECT_EQ(attr_value(twice, "s"), "a");
  EXPECT_EQ(attr_value(twice, "missing"), std::nullopt);
}
