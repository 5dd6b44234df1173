#pragma once
// Turning a Voicemeeter settings file into a Preset with notes for the user: devices matched by
// name against this PC's, labels, strip and bus settings, and the VBAN streams. Voicemeeter's
// hardware channels take slots 0 to 4, its first three virtual ones slots 5 to 7.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vindle_core/preset.hpp"
#include "vindle_core/result.hpp"

namespace vindle_core {

// Every settings file holds it, letter case included.
inline constexpr std::string_view VOICEMEETER_MARKER = "<VBAudioVoicemeeterSettings";
// The largest settings file read or converted: 4 MiB less one byte.
inline constexpr std::size_t VOICEMEETER_SIZE_LIMIT = 0x3FFFFF;

struct VoicemeeterConversion {
  Preset preset;
  std::vector<std::string> notes;  // in the order they were made; the closing note is last
};

// input_names and output_names are this PC's capture and playback device names. Fails only for
// a text over the size limit, without the marker, or without input or output devices.
Result<VoicemeeterConversion> convert_voicemeeter(std::string_view xml, const std::vector<std::string>& input_names,
                                                  const std::vector<std::string>& output_names);

// The slot of Voicemeeter channel n (counted from 1: hardware channels 1 to count, virtual ones
// after them), or none: hardware channels beyond the fifth and virtual ones beyond the third.
std::optional<std::size_t> map_slot(std::uint64_t n, std::uint64_t count);

// The label colour ("#" and six hex digits) that a strip's or bus's name, device name and kind
// suggest, or the empty text.
std::string meta_color(std::string_view name, std::string_view device, std::string_view kind);

}  // namespace vindle_core
