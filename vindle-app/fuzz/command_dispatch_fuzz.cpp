// libFuzzer entry: any bytes as one page call (command name, line feed, argument text).

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "page_call_checks.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  vindle_fuzz::check_command_dispatch(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
