#pragma once
// Outside text quoted in an error sentence is cut short, so that a huge bad input cannot make
// a huge sentence.

#include <cstddef>
#include <string>
#include <string_view>

namespace vindle_core {

// Characters of outside text that a sentence quotes at most.
inline constexpr std::size_t EXCERPT_CHARACTERS = 200;

// The text whole when it has at most EXCERPT_CHARACTERS characters (UTF-8 sequences; a stray
// byte counts as one), else its first EXCERPT_CHARACTERS followed by "…".
std::string excerpt(std::string_view text);

}  // namespace vindle_core
