#pragma once
// The names under which the desktop shows installed programs: their desktop entries in the XDG
// data folders (applications/*.desktop), in the user's language.

#include <optional>
#include <string>
#include <string_view>

#include "pulse_queries.hpp"

namespace vindle::linux_platform {

// The Name of the desktop entry with this id ("mpv" or "mpv.desktop"); none when no entry has it.
std::optional<std::string> desktop_entry_name(std::string_view id);

// How the desktop names the program of a stream: the entry its id or icon name names, else the
// name the program gives itself unless that is only its file name, whose entry then counts;
// empty: none of these.
std::string desktop_name_of(const pulse::ProgramInfo& program);

}  // namespace vindle::linux_platform
