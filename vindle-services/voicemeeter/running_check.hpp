#pragma once
// Whether a Voicemeeter process runs: the process table rendered as the lines of a CSV process
// listing ("image","pid") and matched line by line.

#include <string>
#include <string_view>

#include "vindle_services/process_table.hpp"

namespace vindle::voicemeeter {

// The image name of a process: the last part (after "/" or "\") of its first argument, so that a
// Windows program run under Wine shows its .exe; else its short name.
std::string image_name(const ProcessEntry& process);

// Whether some line of a CSV process listing starts with a quoted image name that begins with
// "voicemeeter" in any letter case. Lines end at a line feed (a carriage return before it is
// dropped); the last line counts without one.
bool lists_voicemeeter(std::string_view listing);

// False also when the process table cannot be read.
bool voicemeeter_is_running(ProcessTable& table);

}  // namespace vindle::voicemeeter
