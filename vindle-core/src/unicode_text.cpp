/*
 * Maps the case of UTF-8 text through libunistring and trims Unicode white space from both ends.
 * Trimming yields a view into the caller's text, while the case functions return new strings.
 */
#include "vindle_core/unicode_text.hpp"

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>

#include <unicase.h>
#include <unictype.h>
#include <unistr.h>

namespace vindle_core {

namespace {

const std::uint8_t* bytes(std::string_view text) { return reinterpret_cast<const std::uint8_t*>(text.data()); }

bool white_at(std::string_view text, std::size_t at, std::size_t& length) {
  ucs4_t character = 0;
  // There must be at least one byte left at this position; length receives the number of bytes
  // decoded.
  length = static_cast<std::size_t>(u8_mbtouc(&character, bytes(text) + at, text.size() - at));
  return uc_is_property_white_space(character);
}

using CaseMapping = std::uint8_t* (*)(const std::uint8_t*, std::size_t, const char*, uninorm_t, std::uint8_t*,
                                      std::size_t*);

// libunistring applies the full mappings of SpecialCasing, final sigma included.
std::string map_case(std::string_view text, CaseMapping mapping) {
  // Returning early for empty text leaves a null result below with one meaning, lack of memory.
  if (text.empty()) return {};
  std::size_t length = 0;
  // With no buffer passed in, libunistring allocates the result with malloc, so it must be
  // released with free.
  std::unique_ptr<std::uint8_t, decltype(&std::free)> mapped(
      mapping(bytes(text), text.size(), nullptr, nullptr, nullptr, &length), &std::free);
  if (!mapped) throw std::bad_alloc();  // it fails only when out of memory
  return std::string(reinterpret_cast<const char*>(mapped.get()), length);
}

}  // namespace

std::string lower_case(std::string_view text) { return map_case(text, u8_tolower); }

std::string upper_case(std::string_view text) { return map_case(text, u8_toupper); }

std::size_t detail::non_ascii_white_space_length(std::string_view text, std::size_t at) {
  std::size_t length = 0;
  return white_at(text, at, length) ? length : 0;
}

std::string_view trim_white_space(std::string_view text) {
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t length = white_space_length(text, start);
    if (length == 0) break;
    start += length;
  }
  std::size_t end = text.size();
  while (end > start) {
    // Step back to the first byte of the last character.
    std::size_t first = end - 1;
    while (first > start && (static_cast<unsigned char>(text[first]) & 0xC0) == 0x80 && end - first < 4) --first;
    // The character must end exactly at end: for C2 A0, a no-break space, first lands on C2 and
    // both lengths are 2. Stray trailing bytes fail the comparison and stop the trimming.
    if (white_space_length(text, first) != end - first) break;
    end = first;
  }
  return text.substr(start, end - start);
}

}  // namespace vindle_core
