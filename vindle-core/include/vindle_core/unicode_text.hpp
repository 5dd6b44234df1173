#pragma once
// Unicode text helpers (UTF-8). Bytes that are not UTF-8 count as U+FFFD.

#include <string>
#include <string_view>

namespace vindle_core {

// Full Unicode lower-casing, special cases included ("İ" becomes "i̇", a final "Σ" "ς").
std::string lower_case(std::string_view text);
// The text without Unicode white space at either end.
std::string_view trim_white_space(std::string_view text);

}  // namespace vindle_core
