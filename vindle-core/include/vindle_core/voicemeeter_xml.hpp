#pragma once
// Reading Voicemeeter settings files: cutting a section out of the text and a flat, linear scan
// of its start tags. No tree, no validation, no entity beyond the five predefined ones; malformed
// input only yields fewer or stranger elements. White space is Unicode White_Space throughout.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vindle_core {

struct XmlAttribute {
  std::string_view name;  // trimmed, otherwise as written; a slice of the scanned text
  std::string value;      // the text between the quotes, unescaped, not trimmed
};

// One start tag or empty-element tag. name is a slice of the scanned text, which must outlive it.
struct XmlElement {
  std::string_view name;
  std::vector<XmlAttribute> attributes;  // in the order written, repeats kept
  std::string text;                      // after a ">": up to the next "<", trimmed and unescaped
};

// The text between the first "<{tag}>" and the first "</{tag}>" after it (the rest of the text
// when that end tag is missing); empty when the start tag is not there.
std::string_view xml_section(std::string_view text, std::string_view tag);

// Reads the start tags of a text one at a time, in document order, in one forward pass: the
// next "=" and the next quote of each kind are remembered and searched for again only after the
// scan has passed them, so no text is searched twice however the tags are broken.
class XmlScanner {
 public:
  explicit XmlScanner(std::string_view text);
  // The next element, valid until the following call; nullptr once the text holds no more.
  const XmlElement* next();

 private:
  // The first position of one byte at or after a start, remembered for later starts before it.
  class NextByte {
   public:
    NextByte(std::string_view text, char byte) : text_(text), byte_(byte) {}
    std::size_t at_or_after(std::size_t start);

   private:
    std::string_view text_;
    char byte_;
    std::size_t from_ = std::string_view::npos;  // the start of the remembered search
    std::size_t found_ = std::string_view::npos;
  };

  std::size_t skip_white_space(std::size_t at) const;
  std::size_t end_of_name(std::size_t at) const;
  void read_text_after(std::size_t close);
  std::size_t read_attributes(std::size_t at);

  std::string_view text_;
  std::size_t position_ = 0;
  bool over_ = false;
  XmlElement element_;  // reused: its lists keep their room from tag to tag
  NextByte less_;
  NextByte equals_;
  NextByte double_quote_;
  NextByte single_quote_;
};

// Every start tag of the text, in document order (XmlScanner's elements, kept).
std::vector<XmlElement> scan_xml_elements(std::string_view text);

// The five predefined entities replaced ("&amp;" last, so "&amp;lt;" gives "&lt;"); numeric
// character references stay as they are.
std::string xml_unescape(std::string_view text);
void append_xml_unescaped(std::string& out, std::string_view text);

enum class UintWidth { Bits16, Bits64 };

// An optional "+" and one or more ASCII digits that fit the width; nothing else.
std::optional<std::uint64_t> parse_unsigned_decimal(std::string_view text, UintWidth width = UintWidth::Bits64);
// An optional sign, digits with an optional point (digits on at least one side), an optional
// exponent; the nearest float, absent when it is not finite.
std::optional<float> parse_finite_float(std::string_view text);
// Whether a text those rules refuse is a number all the same, only too large for its type.
bool too_large_float_text(std::string_view text);
bool too_large_unsigned_text(std::string_view text, UintWidth width);

// Attribute look-ups: each uses only the first attribute of that exact name, even when its
// value is unusable.
std::optional<std::string_view> attr_value(const std::vector<XmlAttribute>& attributes, std::string_view name);
// True exactly when the trimmed value is "1".
std::optional<bool> flag_attr(const std::vector<XmlAttribute>& attributes, std::string_view name);
std::optional<std::uint64_t> uint_attr(const std::vector<XmlAttribute>& attributes, std::string_view name,
                                       UintWidth width);
std::optional<std::uint64_t> index_attr(const std::vector<XmlAttribute>& attributes);
std::optional<float> float_attr(const std::vector<XmlAttribute>& attributes, std::string_view name);

}  // namespace vindle_core
