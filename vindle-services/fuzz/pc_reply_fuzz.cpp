// libFuzzer entry: any bytes as the whole reply of another PC's phone remote.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "reply_checks.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  vindle_fuzz::check_pc_reply(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
