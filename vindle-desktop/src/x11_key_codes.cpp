// Browser key codes and the X keysyms of those keys on a US layout.

#include <X11/X.h>
#include <X11/XF86keysym.h>
#include <X11/keysym.h>

#include <string_view>

#include "x11_global_shortcuts.hpp"

namespace vindle::desktop {

namespace {

struct KeyCodeSym {
  std::string_view code;
  unsigned long keysym;
};

// Exact names only; letters, digits, keypad digits and F keys are computed in keysym_for_key_code
// and so have no row here.
constexpr KeyCodeSym NAMED_KEYS[] = {
    {"ArrowUp", XK_Up}, {"ArrowDown", XK_Down}, {"ArrowLeft", XK_Left}, {"ArrowRight", XK_Right},
    {"Space", XK_space}, {"Enter", XK_Return}, {"Tab", XK_Tab}, {"Escape", XK_Escape},
    {"Backspace", XK_BackSpace}, {"Delete", XK_Delete}, {"Insert", XK_Insert}, {"Home", XK_Home},
    {"End", XK_End}, {"PageUp", XK_Page_Up}, {"PageDown", XK_Page_Down},
    {"PrintScreen", XK_Print}, {"ScrollLock", XK_Scroll_Lock}, {"Pause", XK_Pause}, {"ContextMenu", XK_Menu},
    {"NumpadAdd", XK_KP_Add}, {"NumpadSubtract", XK_KP_Subtract}, {"NumpadMultiply", XK_KP_Multiply},
    {"NumpadDivide", XK_KP_Divide}, {"NumpadDecimal", XK_KP_Decimal}, {"NumpadEnter", XK_KP_Enter},
    {"NumpadEqual", XK_KP_Equal},
    {"Minus", XK_minus}, {"Equal", XK_equal}, {"BracketLeft", XK_bracketleft}, {"BracketRight", XK_bracketright},
    {"Backslash", XK_backslash}, {"Semicolon", XK_semicolon}, {"Quote", XK_apostrophe}, {"Backquote", XK_grave},
    {"Comma", XK_comma}, {"Period", XK_period}, {"Slash", XK_slash},
    {"AudioVolumeUp", XF86XK_AudioRaiseVolume}, {"AudioVolumeDown", XF86XK_AudioLowerVolume},
    {"AudioVolumeMute", XF86XK_AudioMute}, {"MediaPlayPause", XF86XK_AudioPlay},
    {"MediaTrackNext", XF86XK_AudioNext}, {"MediaTrackPrevious", XF86XK_AudioPrev}, {"MediaStop", XF86XK_AudioStop},
};

// The digit or letter after a prefix ("KeyM", "Digit1", "Numpad1"), or 0.
char single_after(std::string_view code, std::string_view prefix) {
  // Exactly one character may follow the prefix, so NumpadAdd yields 0 here and gets its keysym
  // from NAMED_KEYS.
  if (code.size() != prefix.size() + 1 || !code.starts_with(prefix)) return 0;
  return code.back();
}

}  // namespace

// Tries the computed families first and the table last; a code that fits none gives NoSymbol,
// which makes registration fail.
unsigned long keysym_for_key_code(std::string_view code) {
  // KeyM is 12 past KeyA and XK_m is 12 past XK_a, as the Latin letter keysyms run in order. Other
  // characters fall through.
  if (const char letter = single_after(code, "Key"); letter >= 'A' && letter <= 'Z') {
    return XK_a + static_cast<unsigned long>(letter - 'A');
  }
  if (const char digit = single_after(code, "Digit"); digit >= '0' && digit <= '9') {
    return XK_0 + static_cast<unsigned long>(digit - '0');
  }
  if (const char digit = single_after(code, "Numpad"); digit >= '0' && digit <= '9') {
    return XK_KP_0 + static_cast<unsigned long>(digit - '0');
  }
  // No table name this short starts with F, so the branch gives the final answer for such codes
  // and never goes on to the table.
  if (code.size() >= 2 && code.size() <= 3 && code[0] == 'F') {
    int number = 0;
    for (const char c : code.substr(1)) {
      if (c < '0' || c > '9') return NoSymbol;
      number = number * 10 + (c - '0');
    }
    // F12 reads as 12 and gives XK_F1 + 11. F0, F25 and the zero-led F05 are turned down.
    if (number >= 1 && number <= 24 && code[1] != '0') return XK_F1 + static_cast<unsigned long>(number - 1);
    return NoSymbol;
  }
  for (const KeyCodeSym& key : NAMED_KEYS) {
    if (key.code == code) return key.keysym;
  }
  return NoSymbol;
}

}  // namespace vindle::desktop
