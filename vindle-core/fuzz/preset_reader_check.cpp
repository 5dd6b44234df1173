#include "preset_reader_check.hpp"

#include <cstdio>
#include <cstdlib>

#include "vindle_core/record_json.hpp"

namespace vindle_fuzz {

namespace {

[[noreturn]] void preset_reader_broken(const char* what, std::string_view detail) {
  std::fprintf(stderr, "preset reader property broken: %s: %.*s\n", what, static_cast<int>(detail.size()),
               detail.data());
  std::abort();
}

}  // namespace

void check_preset_reader(std::string_view text) {
  auto parsed = vindle_core::parse_json(text);
  if (!parsed) {
    if (parsed.error().empty()) preset_reader_broken("empty parse sentence", text);
    return;
  }
  auto first = vindle_core::normalize_preset(parsed.value());
  if (!first) {
    if (first.error().empty() || first.error().find('\n') != std::string::npos) preset_reader_broken("bad sentence", first.error());
    return;
  }
  // The normalised text is JSON, and normalising it again gives the same text: what the
  // reader takes, its writer can always give back.
  auto reparsed = vindle_core::parse_json(first.value());
  if (!reparsed) preset_reader_broken("normalised text is not JSON", first.value());
  auto second = vindle_core::normalize_preset(reparsed.value());
  if (!second) preset_reader_broken("normalised text does not read back", second.error());
  if (second.value() != first.value()) preset_reader_broken("normalising twice changed the text", first.value());
}

}  // namespace vindle_fuzz
