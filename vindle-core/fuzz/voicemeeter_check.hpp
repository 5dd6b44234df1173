#pragma once
// The properties the settings-file scanner and converter must keep for any input text; aborts
// when one breaks.

#include <string_view>

namespace vindle_fuzz {

void check_voicemeeter(std::string_view text);

}  // namespace vindle_fuzz
