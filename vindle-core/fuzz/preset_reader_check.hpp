#pragma once
// The properties the preset reader must keep for any input text; aborts when one breaks.

#include <string_view>

namespace vindle_fuzz {

void check_preset_reader(std::string_view text);

}  // namespace vindle_fuzz
