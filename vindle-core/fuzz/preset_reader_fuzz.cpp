// libFuzzer entry: any bytes as a preset text.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "preset_reader_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  vindle_fuzz::check_preset_reader(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
