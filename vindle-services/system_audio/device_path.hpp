#pragma once
// The device interface path by which a process's own output device is set and read back:
// "\\?\SWD#MMDEVAPI#{endpoint id}#{render interface class}".

#include <optional>
#include <string>
#include <string_view>

namespace vindle::system_audio {

std::string device_interface_path(std::string_view endpoint_id);

// The endpoint id inside a path: the piece after the first "MMDEVAPI#" (up to the next one),
// cut before its first '#'; none when there is no such mark or the piece is empty.
std::optional<std::string> endpoint_id_of_path(std::string_view path);

}  // namespace vindle::system_audio
