#pragma once
// Accelerator texts as the page writes them: modifiers first, then exactly one main key,
// joined by "+", e.g. "Ctrl+Alt+KeyM", "Shift+ArrowUp", "AudioVolumeMute".

#include <cstdint>
#include <string>
#include <string_view>

#include "vindle_core/result.hpp"

namespace vindle_ui {

enum Modifier : std::uint32_t { MOD_CTRL = 1, MOD_ALT = 2, MOD_SHIFT = 4, MOD_SUPER = 8 };

struct Accelerator {
  std::uint32_t modifiers = 0;  // Modifier bits
  std::uint32_t key = 0;        // index into the key table, from 1

  // One id per distinct combination: the same keys give the same id whatever the spelling.
  std::uint32_t id() const { return modifiers << 16 | key; }
  // Canonical text: "Ctrl+Alt+Shift+Super+" as held, then the key's code name.
  std::string text() const;
  bool operator==(const Accelerator&) const = default;
};

// The accelerator, or a sentence saying why the text is none.
vindle_core::Result<Accelerator> parse_accelerator(std::string_view text);

}  // namespace vindle_ui
