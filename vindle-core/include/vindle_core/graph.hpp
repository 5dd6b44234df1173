#pragma once
// The live part of a mixer setup: eight input strips (In 1 to In 8) and eight output buses
// (A1 to A5, B1 to B3). A Graph is one fixed-size plain value, copied whole once per block.

#include <array>
#include <cstddef>

#include "vindle_core/bus_eq.hpp"
#include "vindle_core/strip_effects.hpp"

namespace vindle_core {

inline constexpr std::size_t STRIP_COUNT = 8;
inline constexpr std::size_t BUS_COUNT = 8;

struct Strip {
  float gain = 1.0f;  // fader, linear
  bool mute = false;
  bool solo = false;
  std::array<bool, BUS_COUNT> routes{};  // routes[j]: the strip feeds bus j
  Gate gate;
  Comp comp;
  Tone tone;
  Xy color;
  Modulation modulation;
  Xy position;  // x left/right, y front/rear

  bool operator==(const Strip&) const = default;
};

struct Bus {
  float gain = 1.0f;  // linear
  bool mute = false;
  Eq eq;
  Limiter limiter;
  Tone tone;

  bool operator==(const Bus&) const = default;
};

std::array<Strip, STRIP_COUNT> default_strips();
std::array<Bus, BUS_COUNT> default_buses();

struct Graph {
  std::array<Strip, STRIP_COUNT> strips = default_strips();
  std::array<Bus, BUS_COUNT> buses = default_buses();

  bool operator==(const Graph&) const = default;
};

// Names shown to the user: strips count from 1 ("In 1"), buses are A1 to A5 and B1 to B3.
const char* bus_label(std::size_t bus);

}  // namespace vindle_core
