// Accelerator texts: what parses, the sentences for what does not, and the ids.

#include "vindle_services/accelerator.hpp"

#include <gtest/gtest.h>

#include <set>

namespace vindle {
namespace {

// One accepted text with the modifier bits and the key code it must give.
struct Good {
  const char* text;
  std::uint8_t modifiers;
  const char* key;
};

// Covers no modifier, one, several and all four, and modifiers written out of canonical order.
TEST(Accelerator, ReadsModifiersAndTheOneKey) {
  const Good cases[] = {
      {"Ctrl+Alt+KeyM", MOD_CTRL | MOD_ALT, "KeyM"},
      {"Shift+ArrowUp", MOD_SHIFT, "ArrowUp"},
      {"Super+Digit1", MOD_SUPER, "Digit1"},
      {"Ctrl+Alt+Shift+Super+F24", MOD_CTRL | MOD_ALT | MOD_SHIFT | MOD_SUPER, "F24"},
      {"AudioVolumeUp", 0, "AudioVolumeUp"},
      {"MediaPlayPause", 0, "MediaPlayPause"},
      {"Alt+Ctrl+Numpad7", MOD_CTRL | MOD_ALT, "Numpad7"},
      {"Ctrl+Space", MOD_CTRL, "Space"},
      {"Ctrl+Backquote", MOD_CTRL, "Backquote"},
  };
  for (const Good& good : cases) {
    SCOPED_TRACE(good.text);
    auto accel = parse_accelerator(good.text);
    // An assertion ends the whole test here, so value() is not called on a failed result, and the
    // cases after it do not run.
    ASSERT_TRUE(accel.ok()) << accel.error();
    EXPECT_EQ(accel.value().modifiers, good.modifiers);
    EXPECT_EQ(accel.value().key_code(), good.key);
  }
}

// The canonical order is Ctrl, Alt, Shift, Super, then the key; a key alone stays as it is.
TEST(Accelerator, TextIsCanonicalWhateverTheModifierOrder) {
  EXPECT_EQ(parse_accelerator("Alt+Ctrl+F5").value().text(), "Ctrl+Alt+F5");
  EXPECT_EQ(parse_accelerator("Super+Shift+Alt+Ctrl+KeyQ").value().text(), "Ctrl+Alt+Shift+Super+KeyQ");
  EXPECT_EQ(parse_accelerator("AudioVolumeMute").value().text(), "AudioVolumeMute");
}

// The sentences are compared whole, so any change of wording shows up here. Names are
// case-sensitive and keys go by their code, so "KeyM" is a key while "M" and "keym" are not. A
// modifier after the key counts as another key, as in "Ctrl+KeyA+Alt". A trailing space stays part
// of the key, which is why one sentence has two spaces after KeyM.
TEST(Accelerator, RefusesTextsThatAreNotOneShortcut) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "the shortcut is empty"},
      {"Ctrl+", "the shortcut has an empty part between its plus signs"},
      {"+KeyM", "the shortcut has an empty part between its plus signs"},
      {"Ctrl++KeyM", "the shortcut has an empty part between its plus signs"},
      {"Ctrl+Alt", "the shortcut has no key after its modifiers"},
      {"Shift", "the shortcut has no key after its modifiers"},
      {"Ctrl+Ctrl+KeyM", "the modifier Ctrl appears twice"},
      {"KeyA+KeyB", "KeyA is followed by another key: a shortcut has exactly one key"},
      {"Ctrl+KeyA+Alt", "KeyA is followed by another key: a shortcut has exactly one key"},
      {"Control+KeyM", "Control is not a modifier (Ctrl, Alt, Shift or Super)"},
      {"ctrl+KeyM", "ctrl is not a modifier (Ctrl, Alt, Shift or Super)"},
      {"Ctrl+M", "M is not a key this program can use"},
      {"Ctrl+keym", "keym is not a key this program can use"},
      {"Ctrl+F25", "F25 is not a key this program can use"},
      {"Ctrl+Alt+KeyM ", "KeyM  is not a key this program can use"},
  };
  for (const auto& [text, sentence] : cases) {
    SCOPED_TRACE(text);
    auto accel = parse_accelerator(text);
    ASSERT_FALSE(accel.ok());
    EXPECT_EQ(accel.error(), sentence);
  }
}

// Checks both directions: equal combinations share an id, and different ones do not.
TEST(Accelerator, IdsAreStableAndTellCombinationsApart) {
  EXPECT_EQ(parse_accelerator("Ctrl+Alt+KeyM").value().id(), parse_accelerator("Ctrl+Alt+KeyM").value().id());
  // The same combination written in another order is the same shortcut.
  EXPECT_EQ(parse_accelerator("Alt+Ctrl+KeyM").value().id(), parse_accelerator("Ctrl+Alt+KeyM").value().id());

  // The set drops repeated ids while count goes up for each combination, so one clash leaves the
  // set smaller than count. With seven modifier prefixes and 100 keys, 700 different ids would be
  // needed.
  std::set<std::uint32_t> ids;
  std::size_t count = 0;
  // The empty prefix brings in the keys without modifiers.
  for (const char* modifiers : {"", "Ctrl+", "Alt+", "Shift+", "Super+", "Ctrl+Alt+", "Ctrl+Shift+Super+"}) {
    for (const std::string_view key : key_codes()) {
      ids.insert(parse_accelerator(std::string(modifiers) + std::string(key)).value().id());
      ++count;
    }
  }
  EXPECT_EQ(ids.size(), count);
}

}  // namespace
}  // namespace vindle
