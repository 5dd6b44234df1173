/*
 * Splits a floating-point number into sign, decimal digits and exponent, then lays these out as
 * positional or exponent text. The digits come from std::to_chars, which yields the fewest that
 * read back as the same value.
 */
#include "float_text.hpp"

#include <charconv>
#include <cstdlib>

namespace vindle_core::detail {

namespace {

template <class F>
ShortestDigits shortest(F value) {
  char buffer[64];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  std::string_view text(buffer, static_cast<std::size_t>(result.ptr - buffer));
  ShortestDigits d;
  if (!text.empty() && text.front() == '-') {
    d.negative = true;
    text.remove_prefix(1);
  }
  // Scientific form has one digit before the point, so dropping the point loses nothing: 1.5e+20
  // becomes "15" with exponent 20.
  const std::size_t e = text.find('e');
  for (char c : text.substr(0, e)) {
    if (c != '.') d.digits += c;
  }
  d.exponent = std::atoi(std::string(text.substr(e + 1)).c_str());
  return d;
}

}  // namespace

ShortestDigits shortest_digits(float value) { return shortest(value); }
ShortestDigits shortest_digits(double value) { return shortest(value); }

void append_json_number(std::string& out, const ShortestDigits& d, int max_kk, int min_kk) {
  const int length = static_cast<int>(d.digits.size());
  const int kk = d.exponent + 1;  // 10^(kk-1) <= |v| < 10^kk
  // For 150, digits "15" and exponent 2 give kk = 3 and k = 1: one zero is appended, then ".0".
  const int k = kk - length;      // |v| = digits × 10^k
  if (d.negative) out += '-';
  if (k >= 0 && kk <= max_kk) {
    out += d.digits;
    out.append(static_cast<std::size_t>(k), '0');
    out += ".0";
  } else if (kk > 0 && kk <= max_kk) {
    out.append(d.digits, 0, static_cast<std::size_t>(kk));
    out += '.';
    out.append(d.digits, static_cast<std::size_t>(kk));
  } else if (kk > min_kk && kk <= 0) {
    // For 0.0015, exponent -3 gives kk = -2, hence two zeros between the point and "15".
    out += "0.";
    out.append(static_cast<std::size_t>(-kk), '0');
    out += d.digits;
  } else {
    out += d.digits[0];
    if (length > 1) {
      out += '.';
      out.append(d.digits, 1);
    }
    out += 'e';
    out += std::to_string(kk - 1);
  }
}

}  // namespace vindle_core::detail
