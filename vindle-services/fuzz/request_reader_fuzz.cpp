// libFuzzer entry: any bytes as what a phone-remote connection receives.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "request_reader_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  vindle_fuzz::check_request_reader(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
