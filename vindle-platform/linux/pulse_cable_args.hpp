#pragma once
// The module arguments of a cable on the sound server, from one encoder: the null sink that
// is the cable's playback end and the remapped monitor that is its recording end. A value sits
// single-quoted in a double-quoted property list with \ and ' escaped, so no name can end the
// list or add arguments.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vindle::linux_platform {

inline constexpr std::string_view NULL_SINK_MODULE = "module-null-sink";
inline constexpr std::string_view REMAP_SOURCE_MODULE = "module-remap-source";

// The number of a new cable ("0007"): above the numbers of the cables there are and the last
// number given (empty: none kept). Numbers that are not numbers are passed over.
std::string next_cable_number(std::string_view last_given, const std::vector<std::string>& in_use);

// "auravindle_cable_{number}" and "auravindle_cable_{number}_capture".
std::string cable_sink_name(std::string_view number);
std::string cable_source_name(std::string_view number);

// none: the description holds a double quote or a control character, which no argument list
// or configuration line can carry safely.
std::optional<std::string> null_sink_arguments(std::string_view number, std::string_view description);
std::optional<std::string> remap_source_arguments(std::string_view number, std::string_view description);

}  // namespace vindle::linux_platform
