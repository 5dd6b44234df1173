/*
 * Turns the text of an element's attributes into typed values: unsigned integers, finite floats
 * and flags. The lookups by name all go through attr_value, trim white space and, for numbers,
 * pass the rest to the text parsers. For numbers, a missing attribute and a malformed one both
 * come back as nullopt. The two too_large functions take the text itself and separate a
 * well-formed number that does not fit from text that is no number. Nothing here keeps state
 * between calls.
 */
#include <algorithm>
#include <charconv>
#include <cstdint>
#include <limits>
#include <system_error>

#include "vindle_core/unicode_text.hpp"
#include "vindle_core/voicemeeter_xml.hpp"

namespace vindle_core {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

std::size_t skip_digits(std::string_view text, std::size_t at) {
  while (at < text.size() && is_digit(text[at])) ++at;
  return at;
}

// Whether a decimal number whose result was out of range lies below 1 in magnitude, so that it
// rounded to zero rather than to infinity.
bool below_one(std::string_view whole, std::string_view fraction, std::string_view exponent) {
  std::int64_t magnitude = 0;  // the power of ten of the first digit that is not 0
  // Leading zeros do not count: "0012" has its first other digit at index 2, so the magnitude is 4
  // - 2 - 1 = 1, as for 12.
  if (const std::size_t first = whole.find_first_not_of('0'); first != std::string_view::npos) {
    magnitude = static_cast<std::int64_t>(whole.size() - first) - 1;
  } else {
    // With only zeros before the point, "0.004" finds the 4 at index 2 of the fraction and gives
    // -3.
    magnitude = -static_cast<std::int64_t>(fraction.find_first_not_of('0')) - 1;
  }
  bool negative = false;
  if (!exponent.empty() && (exponent[0] == '+' || exponent[0] == '-')) {
    negative = exponent[0] == '-';
    exponent.remove_prefix(1);
  }
  constexpr std::int64_t CAP = 1'000'000'000;  // far beyond any float, far from overflowing
  std::int64_t power = 0;
  // Capping at each step keeps the product near 10^10 at most, however many digits the exponent
  // has.
  for (char c : exponent) power = std::min(CAP, power * 10 + (c - '0'));
  // "0.001e45" gives -3 + 45 = 42, so it was too large; "1e-50" gives -50, so it rounded to zero.
  return magnitude + (negative ? -power : power) < 0;
}

}  // namespace

std::optional<std::uint64_t> parse_unsigned_decimal(std::string_view text, UintWidth width) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  const std::uint64_t max =
      width == UintWidth::Bits16 ? std::numeric_limits<std::uint16_t>::max() : std::numeric_limits<std::uint64_t>::max();
  std::uint64_t value = 0;
  for (char c : text) {
    if (!is_digit(c)) return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, so value never wraps. For 16 bits, 6553 followed by 5 passes
    // because (65535 - 5) / 10 is 6553, while 6553 followed by 6 fails against 6552.
    if (value > (max - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

namespace {

enum class FloatText { Number, TooLarge, NotANumber };

FloatText read_float_text(std::string_view text, float& out) {
  std::size_t at = 0;
  bool negative = false;
  // The sign is taken off here because std::from_chars refuses a leading "+"; it is put back once
  // the magnitude is known.
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) negative = text[at++] == '-';
  const std::size_t number = at;
  at = skip_digits(text, at);
  const std::string_view whole = text.substr(number, at - number);
  std::string_view fraction;
  if (at < text.size() && text[at] == '.') {
    const std::size_t first = ++at;
    at = skip_digits(text, at);
    fraction = text.substr(first, at - first);
  }
  // One side of the point may be empty, so "5." and ".5" are numbers, but "." and a lone sign are
  // not.
  if (whole.empty() && fraction.empty()) return FloatText::NotANumber;
  std::string_view exponent;
  if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
    const std::size_t first = ++at;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) ++at;
    const std::size_t digits = at;
    at = skip_digits(text, at);
    if (at == digits) return FloatText::NotANumber;
    exponent = text.substr(first, at - first);
  }
  // Anything left over refuses the whole text, which also keeps out "inf", "nan" and hexadecimal
  // forms.
  if (at != text.size()) return FloatText::NotANumber;

  float value = 0.0f;
  const char* const end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data() + number, end, value, std::chars_format::general);
  if (error == std::errc::result_out_of_range) {
    // std::from_chars reports the same error for overflow and underflow and leaves value
    // untouched, so the digits have to decide which it was.
    if (!below_one(whole, fraction, exponent)) return FloatText::TooLarge;
    value = 0.0f;
  } else if (error != std::errc() || stop != end) {
    return FloatText::NotANumber;
  }
  out = negative ? -value : value;
  return FloatText::Number;
}

}  // namespace

std::optional<float> parse_finite_float(std::string_view text) {
  float value = 0.0f;
  if (read_float_text(text, value) != FloatText::Number) return std::nullopt;
  return value;
}

bool too_large_float_text(std::string_view text) {
  float value = 0.0f;
  return read_float_text(text, value) == FloatText::TooLarge;
}

bool too_large_unsigned_text(std::string_view text, UintWidth width) {
  const std::string_view digits = text.starts_with('+') ? text.substr(1) : text;
  // Once every character is known to be a digit, the only way left for the parse to fail is size.
  return !digits.empty() && std::all_of(digits.begin(), digits.end(), is_digit) &&
         !parse_unsigned_decimal(text, width);
}

// The first of several attributes with the same name wins. The view points into the attribute's
// own string, so it must not outlive the list or a change to it.
std::optional<std::string_view> attr_value(const std::vector<XmlAttribute>& attributes, std::string_view name) {
  for (const XmlAttribute& attribute : attributes) {
    if (attribute.name == name) return std::string_view(attribute.value);
  }
  return std::nullopt;
}

std::optional<bool> flag_attr(const std::vector<XmlAttribute>& attributes, std::string_view name) {
  const auto value = attr_value(attributes, name);
  if (!value) return std::nullopt;
  // A flag that is present but holds anything other than "1", such as "true" or nothing, is false
  // rather than nullopt.
  return trim_white_space(*value) == "1";
}

std::optional<std::uint64_t> uint_attr(const std::vector<XmlAttribute>& attributes, std::string_view name,
                                       UintWidth width) {
  const auto value = attr_value(attributes, name);
  if (!value) return std::nullopt;
  return parse_unsigned_decimal(trim_white_space(*value), width);
}

std::optional<std::uint64_t> index_attr(const std::vector<XmlAttribute>& attributes) {
  return uint_attr(attributes, "index", UintWidth::Bits64);
}

std::optional<float> float_attr(const std::vector<XmlAttribute>& attributes, std::string_view name) {
  const auto value = attr_value(attributes, name);
  if (!value) return std::nullopt;
  return parse_finite_float(trim_white_space(*value));
}

}  // namespace vindle_core
