#pragma once
// Base-2 logarithm and power of eight values at a time, for levels moved between decibels and
// linear factors on every frame. Both work in double precision to about 1e-8 relative or
// better, so after rounding to float a result is the correctly rounded formula or one float
// step beside it. The callers compile these into a plain and wider copies each
// (target_clones); the helpers take their vectors by reference, which keeps the copies'
// calling conventions out of the picture.

#include <cstdint>

namespace vindle_core::dsp {

using Doubles = double __attribute__((vector_size(32)));
// Eight doubles side by side: one AVX-512 register, or two or four narrower ones.
using WideDoubles = double __attribute__((vector_size(64)));
using WideWholes = std::int64_t __attribute__((vector_size(64)));
using WideBits = std::uint64_t __attribute__((vector_size(64)));

inline constexpr double LOG2_OF_10 = 3.321928094887362347870319429489390175864831393;

// x = log2(x) for a positive normal double; a value that is not a number stays one.
inline void log2_in_place(WideDoubles& x) {
  constexpr std::int64_t MANTISSA = (std::int64_t{1} << 52) - 1;
  const WideDoubles one = WideDoubles{} + 1.0, two52 = WideDoubles{} + 0x1p52;
  const auto bits = __builtin_bit_cast(WideWholes, x);
  // x = m 2^e with 1 <= m < 2; then m halved above sqrt 2, so |t| below stays under 0.172.
  WideDoubles m = __builtin_bit_cast(WideDoubles, (bits & MANTISSA) | __builtin_bit_cast(std::int64_t, 1.0));
  // The biased exponent as a double: its bits placed under 2^52.
  WideDoubles e =
      __builtin_bit_cast(WideDoubles, (bits >> 52) | __builtin_bit_cast(std::int64_t, 0x1p52)) - two52 - 1023.0;
  const WideWholes high = m > 1.4142135623730951;
  m = high ? m * 0.5 : m;
  e = high ? e + one : e;
  // ln m = 2 atanh t, t = (m - 1) / (m + 1): the odd series to t^9 (the rest below 1e-9
  // relative), evaluated in pairs to keep the chain of dependent operations short.
  const WideDoubles t = (m - one) / (m + one);
  const WideDoubles t2 = t * t;
  const WideDoubles t4 = t2 * t2;
  const WideDoubles series = (one + t2 * (1.0 / 3.0)) + t4 * ((1.0 / 5.0 + t2 * (1.0 / 7.0)) + t4 * (1.0 / 9.0));
  constexpr double TWO_OVER_LN2 = 2.0 * 1.442695040888963407359924681001892137;
  // x - x is 0, or not a number where x is one.
  x = e + t * series * TWO_OVER_LN2 + (x - x);
}

// y = 2^y; beyond +-300 (far outside float) held there; a value that is not a number stays one.
inline void exp2_in_place(WideDoubles& y) {
  constexpr double ROUNDER = 0x1.8p52;  // adding it rounds to a whole number, kept in the low bits
  y = y < -300.0 ? WideDoubles{} - 300.0 : y;
  y = y > 300.0 ? WideDoubles{} + 300.0 : y;
  const WideDoubles shifted = y + ROUNDER;
  const WideDoubles n = shifted - ROUNDER;
  const WideDoubles f = (y - n) * 0.6931471805599453094172321214581766;  // (y - n) ln 2, |f| <= 0.35
  // e^f to degree 7 (the rest below 1e-8 relative), evaluated in pairs.
  const WideDoubles f2 = f * f;
  const WideDoubles f4 = f2 * f2;
  const WideDoubles p = ((1.0 + f) + f2 * (1.0 / 2.0 + f * (1.0 / 6.0))) +
                        f4 * ((1.0 / 24.0 + f * (1.0 / 120.0)) + f2 * (1.0 / 720.0 + f * (1.0 / 5040.0)));
  const WideWholes whole = __builtin_bit_cast(WideWholes, shifted) - __builtin_bit_cast(std::int64_t, ROUNDER);
  y = p * __builtin_bit_cast(WideDoubles, __builtin_bit_cast(WideBits, whole + 1023) << 52);
}

}  // namespace vindle_core::dsp
