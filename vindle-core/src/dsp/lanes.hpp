#pragma once
// Four floats side by side. Arithmetic on them is lane by lane with the plain IEEE single-
// precision operations, exactly what the same expression on one float gives in each lane.

#include <cstddef>
#include <cstdint>
#include <cmath>
#include <cstring>

#include "vindle_core/dsp/dsp_math.hpp"

#if defined(__SSE__)
#include <xmmintrin.h>
#endif

namespace vindle_core::dsp {

using Lanes = float __attribute__((vector_size(16)));
inline constexpr std::size_t LANES = sizeof(Lanes) / sizeof(float);

// Eight floats side by side: one AVX register, or two of the plain kind where AVX is missing.
// Passed by reference only: by value, its calling convention would differ between the copies
// of a function built with and without AVX.
using WideLanes = float __attribute__((vector_size(32)));
inline constexpr std::size_t WIDE_LANES = sizeof(WideLanes) / sizeof(float);

// Frames a lane-wise loop takes at a time: its scratch arrays on the stack are this long.
inline constexpr std::size_t CHUNK_FRAMES = 256;

inline Lanes load_lanes(const float* from) {
  Lanes v;
  std::memcpy(&v, from, sizeof v);
  return v;
}

inline void store_lanes(float* to, Lanes v) { std::memcpy(to, &v, sizeof v); }

inline Lanes splat(float x) { return Lanes{x, x, x, x}; }

// std::fabs, of one float or of each of four or eight lanes (by reference, see WideLanes): the
// sign bit cleared.
[[gnu::always_inline]] inline void clear_sign(float& x) { x = std::fabs(x); }
[[gnu::always_inline]] inline void clear_sign(Lanes& x) {
  using LaneBits = std::uint32_t __attribute__((vector_size(16)));
  x = __builtin_bit_cast(Lanes, __builtin_bit_cast(LaneBits, x) & 0x7fffffffu);
}
[[gnu::always_inline]] inline void clear_sign(WideLanes& x) {
  using WideLaneBits = std::uint32_t __attribute__((vector_size(32)));
  x = __builtin_bit_cast(WideLanes, __builtin_bit_cast(WideLaneBits, x) & 0x7fffffffu);
}

// Rows become columns: afterwards a holds the first lanes of a, b, c, d, and so on.
inline void transpose(Lanes& a, Lanes& b, Lanes& c, Lanes& d) {
#if defined(__SSE__)
  __m128 r0 = a, r1 = b, r2 = c, r3 = d;
  _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
  a = r0;
  b = r1;
  c = r2;
  d = r3;
#else
  const Lanes r0 = a, r1 = b, r2 = c, r3 = d;
  a = Lanes{r0[0], r1[0], r2[0], r3[0]};
  b = Lanes{r0[1], r1[1], r2[1], r3[1]};
  c = Lanes{r0[2], r1[2], r2[2], r3[2]};
  d = Lanes{r0[3], r1[3], r2[3], r3[3]};
#endif
}

}  // namespace vindle_core::dsp

// A hot loop built twice, for any x86-64 and for one with AVX2, the copy picked when the
// program loads; elsewhere built once, plain. Also plain under a sanitizer: the picking runs while
// the program is being loaded, before the sanitizer's runtime is ready for instrumented code.
// The widest form adds a copy for AVX-512, for the level math: its eight-double vectors fit one
// AVX-512 register, while the other loops' eight floats already fit one AVX2 register.
#if defined(__x86_64__) && defined(__ELF__) && !defined(__SANITIZE_THREAD__) && !defined(__SANITIZE_ADDRESS__)
#define VINDLE_WIDER_WHERE_SUPPORTED __attribute__((target_clones("avx2", "default")))
#define VINDLE_WIDEST_WHERE_SUPPORTED __attribute__((target_clones("arch=x86-64-v4", "avx2", "default")))
#else
#define VINDLE_WIDER_WHERE_SUPPORTED
#define VINDLE_WIDEST_WHERE_SUPPORTED
#endif
