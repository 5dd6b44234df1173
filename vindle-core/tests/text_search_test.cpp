// Finding a text in a longer one.

#include <string>

#include <gtest/gtest.h>

#include "vindle_core/text_search.hpp"

using vindle_core::find_text;

// Looks for patterns in one 23-character markup string where "<a" also begins the longer tags, so
// a match has to be complete. An empty pattern is found at the start position itself, and a start
// past the end gives npos.
TEST(TextSearch, FindsTheFirstOccurrenceAtOrAfterTheStart) {
  constexpr std::size_t NONE = std::string_view::npos;
  const std::string markup = "<a <ab <abc></abc><abc>";
  const struct {
    std::string_view pattern;
    std::size_t from;
    std::size_t found;
  } cases[] = {
      {"<abc>", 0, 7},  {"<abc>", 8, 18}, {"<abc>", 19, NONE}, {"</abc>", 0, 12}, {"<a", 0, 0},
      {"<a", 1, 3},     {"c><", 0, 10},   {"<abcd", 0, NONE},  {"", 5, 5},       {"x", 0, NONE},
      {"<a", 99, NONE}, {">", 22, 22},
  };
  for (const auto& c : cases) EXPECT_EQ(find_text(markup, c.pattern, c.from), c.found) << c.pattern << " from " << c.from;
  EXPECT_EQ(find_text("", "a"), NONE);
}
