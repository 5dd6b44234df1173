/*
 * Finds a pattern at or after an offset, counted from the start of the text, or returns npos.
 */
#include "vindle_core/text_search.hpp"

#include <algorithm>
#include <functional>

namespace vindle_core {

std::size_t find_text(std::string_view text, std::string_view pattern, std::size_t from) {
  if (from > text.size()) return std::string_view::npos;
  const std::boyer_moore_horspool_searcher searcher(pattern.begin(), pattern.end());
  const auto found = std::search(text.begin() + static_cast<std::ptrdiff_t>(from), text.end(), searcher);
  // An empty pattern matches at from itself, even at the end of the text.
  if (found == text.end() && !pattern.empty()) return std::string_view::npos;
  return static_cast<std::size_t>(found - text.begin());
}

}  // namespace vindle_core
