// Accelerator texts.

#include <gtest/gtest.h>

#include "vindle_ui/accelerator.hpp"

using namespace vindle_ui;

// Accepted texts come back in canonical form: Ctrl goes before Alt, a lone "m" becomes KeyM and
// "7" becomes Digit7. Rejected ones must name the offending part. The last part is the main key
// and all before it must be modifiers, which is why "KeyM+Ctrl" complains about KeyM.
TEST(ParseAccelerator, Cases) {
  struct Case {
    const char* text;
    const char* expected;  // canonical text, or the sentence
  };
  const Case cases[] = {
      {"Ctrl+Alt+KeyM", "Ctrl+Alt+KeyM"},
      {"Shift+ArrowUp", "Shift+ArrowUp"},
      {"Super+Digit1", "Super+Digit1"},
      {"AudioVolumeMute", "AudioVolumeMute"},
      {"Alt+Ctrl+F5", "Ctrl+Alt+F5"},
      {"CommandOrControl+m", "Ctrl+KeyM"},
      {"ctrl+shift+7", "Ctrl+Shift+Digit7"},
      {"", "shortcut `` has no main key"},
      {"Ctrl+", "shortcut `Ctrl+` has no main key"},
      {"Ctrl+Shift", "shortcut `Ctrl+Shift` has no main key"},
      {"KeyM+Ctrl", "`KeyM` in shortcut `KeyM+Ctrl` is not a modifier"},
      {"Ctrl+Hyper+KeyM", "`Hyper` in shortcut `Ctrl+Hyper+KeyM` is not a modifier"},
      {"Ctrl+KeyMM", "`KeyMM` in shortcut `Ctrl+KeyMM` is not a key"},
      {"Ctrl+F25", "`F25` in shortcut `Ctrl+F25` is not a key"},
  };
  for (const Case& c : cases) {
    // One comparison serves both kinds of case: the canonical text on success, the error sentence
    // otherwise.
    auto parsed = parse_accelerator(c.text);
    EXPECT_EQ(parsed ? parsed.value().text() : parsed.error(), c.expected) << '"' << c.text << '"';
  }
}

// Spelling and order of modifiers must not affect the id, while another modifier set or key must.
TEST(ParseAccelerator, TheIdNamesTheCombination) {
  EXPECT_EQ(parse_accelerator("Ctrl+Alt+KeyM").value().id(), parse_accelerator("alt+control+m").value().id());
  EXPECT_NE(parse_accelerator("Ctrl+Alt+KeyM").value().id(), parse_accelerator("Ctrl+KeyM").value().id());
  EXPECT_NE(parse_accelerator("Ctrl+KeyM").value().id(), parse_accelerator("Ctrl+KeyN").value().id());
}
