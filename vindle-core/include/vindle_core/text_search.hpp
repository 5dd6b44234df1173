#pragma once
// Finding a text in a long one without comparing at every occurrence of its first character
// (a plain find does, which costs much on markup full of "<").

#include <cstddef>
#include <string_view>

namespace vindle_core {

// The position of the first `pattern` at or after `from`, or npos.
std::size_t find_text(std::string_view text, std::string_view pattern, std::size_t from = 0);

}  // namespace vindle_core
