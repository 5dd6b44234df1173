/*
 * Renders the process table as quoted CSV lines and scans that text for a match, so a live table
 * and a ready-made listing pass the same prefix test.
 */
#include "running_check.hpp"

#include <fmt/format.h>

#include "vindle_core/unicode_text.hpp"
#include "vindle_core/utf8.hpp"

namespace vindle::voicemeeter {

std::string image_name(const ProcessEntry& process) {
  const std::string_view argument = process.first_argument;
  const std::size_t separator = argument.find_last_of("/\\");
  const std::string_view last = separator == std::string_view::npos ? argument : argument.substr(separator + 1);
  // An empty argument, or one ending in a separator such as "C:\tools\", leaves nothing to show,
  // so the short name stands in.
  return std::string(last.empty() ? std::string_view(process.short_name) : last);
}

bool lists_voicemeeter(std::string_view listing) {
  std::string text;
  vindle_core::append_valid_utf8(text, listing);
  std::string_view rest = text;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    // The opening quote anchors the match: "VoicemeeterPro.exe","41" counts, "my-voicemeeter","42"
    // does not.
    if (vindle_core::lower_case(line).starts_with("\"voicemeeter")) return true;
  }
  return false;
}

bool voicemeeter_is_running(ProcessTable& table) {
  const auto processes = table.list_processes();
  if (!processes) return false;
  std::string listing;
  for (const ProcessEntry& process : *processes) listing += fmt::format("\"{}\",\"{}\"\n", image_name(process), process.pid);
  return lists_voicemeeter(listing);
}

}  // namespace vindle::voicemeeter
