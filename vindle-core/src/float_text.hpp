#pragma once
// Shortest round-trip decimal digits of a float or double, and the layouts built on them.

#include <string>

namespace vindle_core::detail {

struct ShortestDigits {
  bool negative = false;
  std::string digits;  // d1 d2 ... dn, no leading zero (a lone "0" for zero)
  int exponent = 0;    // value = d1.d2...dn × 10^exponent
};

ShortestDigits shortest_digits(float value);
ShortestDigits shortest_digits(double value);

// Positional when 10^-min_exp <= |v| < 10^max_kk, else exponent form ("1e-7", "1.5e20").
void append_json_number(std::string& out, const ShortestDigits& d, int max_kk, int min_kk);

}  // namespace vindle_core::detail
