#pragma once
// Global-shortcut texts as the page writes them: modifiers ("Ctrl", "Alt", "Shift", "Super")
// joined by "+" before exactly one key named by its browser key code ("KeyM", "F5", ...).

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "vindle_core/result.hpp"

namespace vindle {

enum Modifier : std::uint8_t {
  MOD_CTRL = 1 << 0,
  MOD_ALT = 1 << 1,
  MOD_SHIFT = 1 << 2,
  MOD_SUPER = 1 << 3,
};

// Every key a shortcut may use, by its browser key code; the index is the key's number.
std::span<const std::string_view> key_codes();

struct Accelerator {
  std::uint8_t modifiers = 0;  // Modifier bits
  std::uint16_t key = 0;       // index into key_codes()

  // Equal for every text naming the same combination, so a shortcut keeps its id across calls.
  std::uint32_t id() const { return std::uint32_t{modifiers} << 16 | key; }
  std::string_view key_code() const { return key_codes()[key]; }
  // Canonical text: the modifiers held in the order Ctrl, Alt, Shift, Super, then the key.
  std::string text() const;
  bool operator==(const Accelerator&) const = default;
};

// The accelerator, or a sentence saying why the text is none.
vindle_core::Result<Accelerator> parse_accelerator(std::string_view text);

}  // namespace vindle
