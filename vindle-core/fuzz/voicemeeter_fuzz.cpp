// libFuzzer entry: any bytes as a Voicemeeter settings text.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "voicemeeter_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  vindle_fuzz::check_voicemeeter(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
