// libFuzzer entry: any bytes as a datagram that reaches the discovery scan.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "reply_checks.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  vindle_fuzz::check_peer_reader(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
