#pragma once
// Unicode text helpers (UTF-8). Bytes that are not UTF-8 count as U+FFFD.

#include <cstddef>
#include <string>
#include <string_view>

namespace vindle_core {

// Full Unicode lower-casing, special cases included ("İ" becomes "i̇", a final "Σ" "ς").
std::string lower_case(std::string_view text);
// Full Unicode upper-casing ("ß" becomes "SS").
std::string upper_case(std::string_view text);
// The text without Unicode white space at either end.
std::string_view trim_white_space(std::string_view text);
namespace detail {
std::size_t non_ascii_white_space_length(std::string_view text, std::size_t at);
}

// The byte length of the Unicode white-space character that starts at text[at] (at < size),
// or 0 when another character starts there. Inline for scanners: most text is ASCII.
inline std::size_t white_space_length(std::string_view text, std::size_t at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  if (lead < 0x80) return lead == ' ' || (lead >= '\t' && lead <= '\r') ? 1 : 0;
  return detail::non_ascii_white_space_length(text, at);
}

}  // namespace vindle_core
