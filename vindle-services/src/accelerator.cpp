/*
 * Converts shortcuts between text such as "Ctrl+Shift+KeyA" and a set of modifier bits with a key
 * number. Parsing and writing share two tables, one of key names and one of modifiers, and names
 * must match exactly, case included. parse_accelerator takes modifiers in any order, while text()
 * writes them in table order, so differently ordered inputs come out as one spelling.
 */
#include "vindle_services/accelerator.hpp"

#include <array>

#include <fmt/format.h>

namespace vindle {

namespace {

using namespace std::string_view_literals;

// A name's position is the number parse_accelerator stores as the key, so inserting or reordering
// names changes what an already stored number means.
constexpr auto KEY_CODES = std::to_array<std::string_view>({
    "KeyA", "KeyB", "KeyC", "KeyD", "KeyE", "KeyF", "KeyG", "KeyH", "KeyI", "KeyJ", "KeyK", "KeyL", "KeyM",
    "KeyN", "KeyO", "KeyP", "KeyQ", "KeyR", "KeyS", "KeyT", "KeyU", "KeyV", "KeyW", "KeyX", "KeyY", "KeyZ",
    "Digit0", "Digit1", "Digit2", "Digit3", "Digit4", "Digit5", "Digit6", "Digit7", "Digit8", "Digit9",
    "F1", "F2", "F3", "F4", "F5", "F6", "F7", "F8", "F9", "F10", "F11", "F12",
    "F13", "F14", "F15", "F16", "F17", "F18", "F19", "F20", "F21", "F22", "F23", "F24",
    "ArrowUp", "ArrowDown", "ArrowLeft", "ArrowRight",
    "Space", "Enter", "Tab", "Escape", "Backspace", "Delete", "Insert", "Home", "End", "PageUp", "PageDown",
    "PrintScreen", "ScrollLock", "Pause", "ContextMenu",
    "Numpad0", "Numpad1", "Numpad2", "Numpad3", "Numpad4", "Numpad5", "Numpad6", "Numpad7", "Numpad8",
    "Numpad9", "NumpadAdd", "NumpadSubtract", "NumpadMultiply", "NumpadDivide", "NumpadDecimal",
    "NumpadEnter", "NumpadEqual",
    "Minus", "Equal", "BracketLeft", "BracketRight", "Backslash", "Semicolon", "Quote", "Backquote",
    "Comma", "Period", "Slash",
    "AudioVolumeUp", "AudioVolumeDown", "AudioVolumeMute",
    "MediaPlayPause", "MediaTrackNext", "MediaTrackPrevious", "MediaStop",
});

struct ModifierName {
  std::string_view name;
  Modifier bit;
};
// The order here is the order in which text() writes the modifiers.
constexpr ModifierName MODIFIERS[] = {
    {"Ctrl", MOD_CTRL}, {"Alt", MOD_ALT}, {"Shift", MOD_SHIFT}, {"Super", MOD_SUPER}};

const ModifierName* modifier_named(std::string_view piece) {
  for (const ModifierName& modifier : MODIFIERS) {
    if (modifier.name == piece) return &modifier;
  }
  return nullptr;
}

int key_index(std::string_view piece) {
  for (std::size_t i = 0; i < KEY_CODES.size(); ++i) {
    if (KEY_CODES[i] == piece) return static_cast<int>(i);
  }
  return -1;
}

}  // namespace

std::span<const std::string_view> key_codes() { return KEY_CODES; }

// Modifiers parsed from "Shift+Ctrl+KeyA" are written as "Ctrl+Shift+", each with its plus sign,
// and the key follows last.
std::string Accelerator::text() const {
  std::string out;
  for (const ModifierName& modifier : MODIFIERS) {
    if (modifiers & modifier.bit) (out += modifier.name) += '+';
  }
  return out += key_code();
}

vindle_core::Result<Accelerator> parse_accelerator(std::string_view text) {
  if (text.empty()) return vindle_core::fail("the shortcut is empty");
  // Empty parts are turned away up front, a lone "+" included, so each piece the loop cuts has at
  // least one character.
  if (text.front() == '+' || text.back() == '+' || text.find("++") != std::string_view::npos) {
    return vindle_core::fail("the shortcut has an empty part between its plus signs");
  }
  Accelerator accel;
  // Each pass cuts one piece. For "Ctrl+KeyA" the first finds the plus at 4, sets the Ctrl bit and
  // leaves "KeyA"; the second finds no plus, so the whole rest is the key and the loop returns.
  for (std::string_view rest = text;;) {
    const auto plus = rest.find('+');
    const std::string_view piece = rest.substr(0, plus);
    if (plus == std::string_view::npos) {
      // Catches "Ctrl" and "Ctrl+Shift", where the last piece is a known name but not a key.
      if (modifier_named(piece)) return vindle_core::fail("the shortcut has no key after its modifiers");
      const int index = key_index(piece);
      if (index < 0) return vindle_core::fail(fmt::format("{} is not a key this program can use", piece));
      accel.key = static_cast<std::uint16_t>(index);
      return accel;
    }
    const ModifierName* modifier = modifier_named(piece);
    if (!modifier) {
      // In "KeyA+KeyB" the first piece is a valid key in the wrong place, which gets its own
      // message instead of being called an unknown modifier.
      if (key_index(piece) >= 0) {
        return vindle_core::fail(fmt::format("{} is followed by another key: a shortcut has exactly one key", piece));
      }
      return vindle_core::fail(fmt::format("{} is not a modifier (Ctrl, Alt, Shift or Super)", piece));
    }
    // The bit would simply be set again, so "Ctrl+Ctrl+KeyA" has to be refused before the line
    // that sets it.
    if (accel.modifiers & modifier->bit) {
      return vindle_core::fail(fmt::format("the modifier {} appears twice", piece));
    }
    accel.modifiers |= modifier->bit;
    rest.remove_prefix(plus + 1);
  }
}

}  // namespace vindle
