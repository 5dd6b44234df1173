#pragma once
// A fake device for the null host, named and keyed by the same text.

#include <cstdint>
#include <string>

#include "vindle_io/audio_host/test_host.hpp"

namespace vindle_test {

inline vindle_io::TestDevice fake(vindle_io::Direction direction, const std::string& name, std::uint32_t rate = 48000,
                                  std::uint16_t channels = 2) {
  vindle_io::TestDevice d;
  d.direction = direction;
  d.id = name;
  d.name = name;
  d.config = vindle_io::StreamConfig{channels, rate, "F32"};
  return d;
}

}  // namespace vindle_test
