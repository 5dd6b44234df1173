/*
 * Turns shortcut text into a modifier bit set plus a key number, and back into one canonical
 * spelling. The parser splits at "+", reads each token but the last as a modifier and looks the
 * last one up in the key table. Parsing and printing share that table, so a number means the same
 * key in both directions, and accepted aliases vanish in the canonical text.
 */
#include "vindle_ui/accelerator.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <vector>

#include <fmt/format.h>

namespace vindle_ui {

namespace {

// The main keys by the code names the page writes (the browser's KeyboardEvent.code).
const std::vector<std::string>& key_names() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> out;
    // Position in this list is the key number, counted from 1: KeyA is 1, KeyZ 26, Digit0 27, F1
    // 37, Numpad0 61, Space 71. Inserting a name anywhere but at the end renumbers the keys after
    // it and changes their id().
    for (char c = 'A'; c <= 'Z'; ++c) out.push_back(std::string("Key") + c);
    for (char c = '0'; c <= '9'; ++c) out.push_back(std::string("Digit") + c);
    for (int f = 1; f <= 24; ++f) out.push_back(fmt::format("F{}", f));
    for (char c = '0'; c <= '9'; ++c) out.push_back(std::string("Numpad") + c);
    for (const char* name :
         {"Space", "Tab", "Enter", "Escape", "Backspace", "Delete", "Insert", "Home", "End", "PageUp", "PageDown",
          "ArrowUp", "ArrowDown", "ArrowLeft", "ArrowRight", "Minus", "Equal", "BracketLeft", "BracketRight",
          "Backslash", "Semicolon", "Quote", "Backquote", "Comma", "Period", "Slash", "NumpadAdd",
          "NumpadSubtract", "NumpadMultiply", "NumpadDivide", "NumpadDecimal", "NumpadEnter", "PrintScreen",
          "ScrollLock", "Pause", "CapsLock", "NumLock", "AudioVolumeUp", "AudioVolumeDown", "AudioVolumeMute",
          "MediaPlayPause", "MediaTrackNext", "MediaTrackPrevious", "MediaStop"}) {
      out.emplace_back(name);
    }
    return out;
  }();
  return names;
}

struct ModifierName {
  std::string_view name;  // compared without letter case
  std::uint32_t bit;
};

constexpr std::array<ModifierName, 12> MODIFIER_NAMES{{
    {"ctrl", MOD_CTRL},
    {"control", MOD_CTRL},
    {"commandorcontrol", MOD_CTRL},
    {"cmdorctrl", MOD_CTRL},
    {"alt", MOD_ALT},
    {"option", MOD_ALT},
    {"shift", MOD_SHIFT},
    {"super", MOD_SUPER},
    {"meta", MOD_SUPER},
    {"cmd", MOD_SUPER},
    {"command", MOD_SUPER},
    {"win", MOD_SUPER},
}};

bool same_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           // tolower is undefined for negative values other than EOF, which a plain char can hold,
           // hence the casts.
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

std::uint32_t modifier_bit(std::string_view token) {
  for (const ModifierName& modifier : MODIFIER_NAMES) {
    if (same_ignoring_case(token, modifier.name)) return modifier.bit;
  }
  // Zero can mean no match because each table entry has a nonzero bit.
  return 0;
}

// Index from 1 of the key, 0 when there is none. A single letter or digit names its key too.
std::uint32_t key_index(std::string_view token) {
  std::string code(token);
  if (token.size() == 1 && std::isalpha(static_cast<unsigned char>(token[0]))) {
    code = std::string("Key") + static_cast<char>(std::toupper(static_cast<unsigned char>(token[0])));
  } else if (token.size() == 1 && std::isdigit(static_cast<unsigned char>(token[0]))) {
    code = std::string("Digit") + token[0];
  }
  const auto& names = key_names();
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (same_ignoring_case(code, names[i])) return static_cast<std::uint32_t>(i + 1);
  }
  return 0;
}

}  // namespace

std::string Accelerator::text() const {
  std::string out;
  if (modifiers & MOD_CTRL) out += "Ctrl+";
  if (modifiers & MOD_ALT) out += "Alt+";
  if (modifiers & MOD_SHIFT) out += "Shift+";
  if (modifiers & MOD_SUPER) out += "Super+";
  const auto& names = key_names();
  // A default accelerator has key 0 and prints no key name; the test also keeps names[key - 1] in
  // range.
  if (key >= 1 && key <= names.size()) out += names[key - 1];
  return out;
}

vindle_core::Result<Accelerator> parse_accelerator(std::string_view text) {
  std::vector<std::string_view> tokens;
  for (std::size_t start = 0;;) {
    const std::size_t plus = text.find('+', start);
    // Empty tokens are kept: "Ctrl+" gives "Ctrl" and "", and empty text gives one empty token, so
    // tokens.back() below is valid. Blanks are not trimmed either.
    tokens.push_back(text.substr(start, plus == std::string_view::npos ? std::string_view::npos : plus - start));
    if (plus == std::string_view::npos) break;
    start = plus + 1;
  }
  Accelerator accelerator;
  for (std::size_t i = 0; i + 1 < tokens.size(); ++i) {
    const std::uint32_t bit = modifier_bit(tokens[i]);
    if (bit == 0) return vindle_core::fail(fmt::format("`{}` in shortcut `{}` is not a modifier", tokens[i], text));
    // Repeats merge: "Ctrl+Control+KeyM" sets bit 1 once, and its id is 1 << 16 | 13 = 65549.
    accelerator.modifiers |= bit;
  }
  const std::string_view main = tokens.back();
  // Testing for a modifier here makes "Ctrl+Shift" report a missing main key instead of an unknown
  // one.
  if (main.empty() || modifier_bit(main) != 0) return vindle_core::fail(fmt::format("shortcut `{}` has no main key", text));
  accelerator.key = key_index(main);
  if (accelerator.key == 0) return vindle_core::fail(fmt::format("`{}` in shortcut `{}` is not a key", main, text));
  return accelerator;
}

}  // namespace vindle_ui
