/*
 * Shortens long text by whole UTF-8 sequences, marking the cut with an ellipsis.
 */
#include "vindle_core/excerpt.hpp"

#include "vindle_core/utf8.hpp"

namespace vindle_core {

std::string excerpt(std::string_view text) {
  std::size_t end = 0;
  for (std::size_t characters = 0; end < text.size(); ++characters) {
    // Reached only while bytes remain, so text of exactly the limit comes back whole.
    if (characters == EXCERPT_CHARACTERS) return std::string(text.substr(0, end)) + "\u2026";
    end += utf8_sequence(text, end).length;
  }
  return std::string(text);
}

}  // namespace vindle_core
