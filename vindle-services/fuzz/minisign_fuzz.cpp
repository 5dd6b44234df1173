// libFuzzer entry: any bytes as a minisign key, signature or Base64 text.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "update_checks.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  vindle_fuzz::check_minisign_readers(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
