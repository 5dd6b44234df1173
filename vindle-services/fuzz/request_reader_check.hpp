#pragma once
// The properties the phone remote's request reader must keep for any bytes; aborts when one
// breaks. The first byte of the input steers the reading (piece size, whether the body is
// wanted); the rest is what the connection receives.

#include <string_view>

namespace vindle_fuzz {

void check_request_reader(std::string_view input);

}  // namespace vindle_fuzz
