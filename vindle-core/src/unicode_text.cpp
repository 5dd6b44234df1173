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
  length = static_cast<std::size_t>(u8_mbtouc(&character, bytes(text) + at, text.size() - at));
  return uc_is_property_white_space(character);
}

}  // namespace

std::string lower_case(std::string_view text) {
  if (text.empty()) return {};
  std::size_t length = 0;
  // libunistring applies the full mappings of SpecialCasing, final sigma included.
  std::unique_ptr<std::uint8_t, decltype(&std::free)> lowered(
      u8_tolower(bytes(text), text.size(), nullptr, nullptr, nullptr, &length), &std::free);
  if (!lowered) throw std::bad_alloc();  // it fails only when out of memory
  return std::string(reinterpret_cast<const char*>(lowered.get()), length);
}

std::string_view trim_white_space(std::string_view text) {
  std::size_t start = 0;
  std::size_t length = 0;
  while (start < text.size() && white_at(text, start, length)) start += length;
  std::size_t end = text.size();
  while (end > start) {
    // Step back to the first byte of the last character.
    std::size_t first = end - 1;
    while (first > start && (static_cast<unsigned char>(text[first]) & 0xC0) == 0x80 && end - first < 4) --first;
    if (!white_at(text, first, length) || first + length != end) break;
    end = first;
  }
  return text.substr(start, end - start);
}

}  // namespace vindle_core
