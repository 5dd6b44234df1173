#pragma once
// The properties the VBAN packet parser must keep for any datagram; aborts when one breaks.

#include <cstdint>
#include <span>

namespace vindle_fuzz {

void check_vban_parser(std::span<const std::uint8_t> datagram);

}  // namespace vindle_fuzz
