// libFuzzer entry: any bytes as an update archive.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "update_checks.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  vindle_fuzz::check_unpacker(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
