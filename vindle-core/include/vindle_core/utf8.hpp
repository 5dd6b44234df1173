#pragma once
// Classifying UTF-8 byte sequences, for text that comes from outside and may not be well formed.

#include <cstddef>
#include <string>
#include <string_view>

namespace vindle_core {

struct Utf8Sequence {
  std::size_t length = 1;  // bytes of the whole sequence, or of its longest valid start (at least 1)
  bool whole = true;       // a complete, well-formed sequence (overlong forms and surrogates are not)
};

// The sequence starting at text[i] (i < text.size()); a plain ASCII byte is a whole sequence of 1.
Utf8Sequence utf8_sequence(std::string_view text, std::size_t i);

bool is_valid_utf8(std::string_view text);
// Appends the text with every invalid sequence (its longest valid start) replaced by U+FFFD.
void append_valid_utf8(std::string& out, std::string_view text);
// The text with every ill-formed sequence (its longest valid start) replaced by U+FFFD.
std::string replace_invalid_utf8(std::string_view text);

}  // namespace vindle_core
