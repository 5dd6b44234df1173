// Every key a shortcut may name has an X keysym to grab.

#include <gtest/gtest.h>

#include "x11_global_shortcuts.hpp"

namespace vindle::desktop {
namespace {

TEST(X11KeyCodes, EveryKeyHasAKeysym) {
  for (const std::string_view key : key_codes()) {
    EXPECT_NE(keysym_for_key_code(key), 0u) << key;
  }
  EXPECT_EQ(keysym_for_key_code("KeyM"), 0x6du);          // XK_m
  EXPECT_EQ(keysym_for_key_code("F13"), 0xffcau);         // XK_F13
  EXPECT_EQ(keysym_for_key_code("Numpad3"), 0xffb3u);     // XK_KP_3
  EXPECT_EQ(keysym_for_key_code("AudioVolumeUp"), 0x1008ff13u);  // XF86XK_AudioRaiseVolume
  EXPECT_EQ(keysym_for_key_code("F0"), 0u);
}

}  // namespace
}  // namespace vindle::desktop
