#pragma once
// Planes: runs of float32 samples of one channel for one block. Strip s has planes 2s (left)
// and 2s + 1 (right); bus b has planes 4b ... 4b + 3 (front left, front right, rear left,
// rear right).

#include <array>
#include <cstddef>
#include <span>

#include "vindle_core/graph.hpp"

namespace vindle_core::dsp {

inline constexpr std::size_t BLOCK_FRAMES = 256;
inline constexpr std::size_t PLANES_PER_STRIP = 2;
inline constexpr std::size_t PLANES_PER_BUS = 4;
inline constexpr std::size_t STRIP_PLANES = PLANES_PER_STRIP * STRIP_COUNT;  // 16
inline constexpr std::size_t BUS_PLANES = PLANES_PER_BUS * BUS_COUNT;        // 32

enum BusPlane : std::size_t { FRONT_LEFT = 0, FRONT_RIGHT = 1, REAR_LEFT = 2, REAR_RIGHT = 3 };

// The engine's planes: fixed arrays owned by the mixer thread.
using Plane = std::array<float, BLOCK_FRAMES>;
using StripPlanes = std::array<Plane, STRIP_PLANES>;
using BusPlanes = std::array<Plane, BUS_PLANES>;

// Any number of planes of any lengths (tests, tools); each pairing runs to its shorter length.
using PlaneList = std::span<const std::span<float>>;

}  // namespace vindle_core::dsp
