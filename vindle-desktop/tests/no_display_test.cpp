// Without a display (headless, or a desktop without X11) the desktop layers answer with
// sentences instead of crashing.

#include <gtest/gtest.h>

#include "x11_global_shortcuts.hpp"

namespace vindle::desktop {
namespace {

TEST(NoDisplay, RegisteringAShortcutFailsWithASentence) {
  X11GlobalShortcuts shortcuts;
  auto registered = shortcuts.register_shortcut(parse_accelerator("Ctrl+Alt+KeyM").value());
  ASSERT_FALSE(registered.ok());
  EXPECT_EQ(registered.error(), "global shortcuts need an X11 display, and none is open");
  EXPECT_TRUE(shortcuts.unregister_all().ok());
}

}  // namespace
}  // namespace vindle::desktop
