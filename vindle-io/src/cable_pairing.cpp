/*
 * Recognises virtual cables by their device names and puts them into the free slots of a preset.
 * cable_pairs() joins each playback device that looks virtual to the first capture device with the
 * same base name. auto_assign() then deals those pairs out in order, giving a strip the capture
 * end of a cable and a bus the playback end.
 */
#include <algorithm>
#include <array>

#include "vindle_core/unicode_text.hpp"
#include "vindle_io/devices.hpp"

namespace vindle_io {

namespace {

// Never a cable of ours, whatever else the name says.
constexpr std::string_view EXCLUDED_WORD = "voicemeeter";
// Compared with lower-cased text, so entries must be in lower case. They match inside longer words
// as well.
constexpr std::array<std::string_view, 5> CABLE_WORDS{"cable", "virtual", "blackhole", "loopback", "auravindle"};

bool mentions(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

}  // namespace

bool is_virtual_device(std::string_view text) {
  const std::string lowered = vindle_core::lower_case(text);
  if (mentions(lowered, EXCLUDED_WORD)) return false;
  return std::any_of(CABLE_WORDS.begin(), CABLE_WORDS.end(), [&](std::string_view word) { return mentions(lowered, word); });
}

std::string device_label(std::string_view name) {
  const std::size_t open = name.rfind('(');
  if (open != std::string_view::npos && name.ends_with(')')) {
    // The 2 stands for the two parentheses: in "X (Y)" the size is 5 and open is 2, which leaves
    // one character.
    return std::string(vindle_core::trim_white_space(name.substr(open + 1, name.size() - open - 2)));
  }
  return std::string(vindle_core::trim_white_space(name));
}

// Removes the one word in which the two ends of a cable differ: "Cable A Input" and "Cable A
// Output" both become "cable a".
std::string base_device_name(std::string_view name) {
  std::string base = vindle_core::lower_case(device_label(name));
  if (base.ends_with(" input")) {
    base.resize(base.size() - 6);
  } else if (base.ends_with(" output")) {
    base.resize(base.size() - 7);
  }
  return std::string(vindle_core::trim_white_space(base));
}

std::vector<DevicePair> cable_pairs(const DeviceLists& lists) {
  std::vector<DevicePair> pairs;
  for (const std::string& playback : lists.outputs) {
    std::string label = device_label(playback);
    if (!is_virtual_device(label)) continue;
    const std::string base = base_device_name(playback);
    // Capture ends are not used up: two playback ends with one base share the capture end.
    const auto capture = std::find_if(lists.inputs.begin(), lists.inputs.end(),
                                      [&](const std::string& input) { return base_device_name(input) == base; });
    if (capture != lists.inputs.end()) pairs.push_back(DevicePair{std::move(label), playback, *capture});
  }
  return pairs;
}

std::size_t auto_assign(vindle_core::Preset& preset, const std::vector<DevicePair>& pairs) {
  const auto named_in_preset = [&](const std::string& device) {
    const auto names = [&](const auto& slot) { return slot && *slot == device; };
    return std::any_of(preset.inputs.begin(), preset.inputs.end(), names) ||
           std::any_of(preset.outputs.begin(), preset.outputs.end(), names);
  };
  std::vector<const DevicePair*> candidates;
  for (const DevicePair& pair : pairs) {
    // One end named anywhere in the preset rules out the whole pair, so a cable in use is not
    // given a second job.
    if (!named_in_preset(pair.playback) && !named_in_preset(pair.capture)) candidates.push_back(&pair);
  }

  // A strip fed by a network stream counts as occupied even if it names no device.
  const auto strip_has_stream = [&](std::size_t strip) {
    return std::any_of(preset.vban_in.begin(), preset.vban_in.end(),
                       [&](const vindle_core::VbanIn& stream) { return stream.strip == strip; });
  };
  std::size_t next = 0;
  std::size_t filled = 0;
  // In 6, B1, In 7, B2, In 8, B3; a strip and a bus never share one cable.
  for (std::size_t slot = 5; slot < 8; ++slot) {
    for (const bool strip : {true, false}) {
      auto& device = strip ? preset.inputs[slot] : preset.outputs[slot];
      // An occupied slot uses up no candidate. With three pairs and an empty preset, the first
      // goes to inputs[5], the second to outputs[5] and the third to inputs[6].
      if (device || (strip && strip_has_stream(slot))) continue;
      if (next == candidates.size()) return filled;
      device = strip ? candidates[next]->capture : candidates[next]->playback;
      ++next;
      ++filled;
    }
  }
  return filled;
}

}  // namespace vindle_io
