/*
 * Checks UTF-8 one sequence at a time and builds validation and repair on that check. A failed
 * check still reports a length of at least 1, so the loops here always move forward.
 */
#include "vindle_core/utf8.hpp"

namespace vindle_core {

// The index must lie inside the text, because the lead byte is read without a bounds check.
Utf8Sequence utf8_sequence(std::string_view text, std::size_t i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  if (lead < 0x80) return {1, true};
  std::size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;  // allowed range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;   // no overlong forms
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
  } else {
    return {1, false};
  }
  for (std::size_t k = 1; k < length; ++k) {
    const bool in_range = i + k < text.size() && byte(i + k) >= (k == 1 ? low : 0x80) &&
                          byte(i + k) <= (k == 1 ? high : 0xBF);
    // k counts the bytes that were still acceptable: E2 82 followed by 'A' gives length 2 and not
    // whole, so 'A' is read afresh.
    if (!in_range) return {k, false};
  }
  return {length, true};
}

bool is_valid_utf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const Utf8Sequence sequence = utf8_sequence(text, i);
    if (!sequence.whole) return false;
    i += sequence.length;
  }
  return true;
}

void append_valid_utf8(std::string& out, std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const Utf8Sequence sequence = utf8_sequence(text, i);
    if (sequence.whole) {
      out.append(text, i, sequence.length);
    } else {
      out += "\xEF\xBF\xBD";
    }
    i += sequence.length;
  }
}

std::string replace_invalid_utf8(std::string_view text) {
  std::string out;
  // Enough for valid text; a lone bad byte grows to three, so the string may still have to grow.
  out.reserve(text.size());
  append_valid_utf8(out, text);
  return out;
}

}  // namespace vindle_core
