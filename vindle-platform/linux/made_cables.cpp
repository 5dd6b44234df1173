/*
 * Converts the record of made cables between text and a vector, and looks up and updates entries
 * in that vector. It touches neither the disk nor the sound server: the caller loads and saves the
 * text and supplies the numbers in use.
 */
#include "made_cables.hpp"

#include <algorithm>

namespace vindle::linux_platform {

std::vector<MadeCable> read_made_cables(std::string_view text) {
  std::vector<MadeCable> cables;
  while (!text.empty()) {
    const auto end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    const auto tab = line.find('\t');
    // The first tab divides the line, so later tabs belong to the name. "0001\t" has its tab at 4
    // and a size of 5, so its name is empty.
    if (tab == std::string_view::npos || tab == 0 || tab + 1 == line.size()) continue;
    cables.push_back({std::string(line.substr(0, tab)), std::string(line.substr(tab + 1))});
  }
  return cables;
}

std::string made_cables_text(const std::vector<MadeCable>& cables) {
  std::string text;
  for (const MadeCable& cable : cables) text += cable.number + '\t' + cable.device_name + '\n';
  return text;
}

std::optional<std::string> number_to_make_again(const std::vector<MadeCable>& made, std::string_view device_name,
                                                const std::vector<std::string>& in_use) {
  for (const MadeCable& cable : made) {
    if (cable.device_name != device_name) continue;
    // Several cables may share a name: with 0001 and 0003 recorded for it and 0001 in use, the
    // answer is 0003.
    if (std::find(in_use.begin(), in_use.end(), cable.number) == in_use.end()) return cable.number;
  }
  return std::nullopt;
}

void note_made_cable(std::vector<MadeCable>& made, std::string_view number, std::string_view device_name) {
  const auto found = std::find_if(made.begin(), made.end(), [&](const MadeCable& cable) { return cable.number == number; });
  if (found != made.end()) {
    found->device_name = device_name;
  } else {
    made.push_back({std::string(number), std::string(device_name)});
  }
}

}  // namespace vindle::linux_platform
