#pragma once
// The phone page (ui/phone.html), built into the program as constant bytes.

#include <string_view>

namespace vindle::remote {

std::string_view phone_page();

}  // namespace vindle::remote
