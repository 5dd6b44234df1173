// libFuzzer entry: any bytes as the page's stored session.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "page_call_checks.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  vindle_fuzz::check_stored_session(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
