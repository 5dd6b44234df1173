// libFuzzer entry: any bytes as a received datagram.

#include <cstddef>
#include <cstdint>

#include "packet_parser_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  vindle_fuzz::check_vban_parser({data, size});
  return 0;
}
