#pragma once
// Global shortcuts by passive key grabs on the X11 root window of GTK's display. Pressed
// shortcuts reach the handler on the GTK main thread with their accelerator id; a held key's
// auto-repeat and its release give nothing more.

#include <cstdint>
#include <functional>
#include <memory>

#include "vindle_services/global_shortcuts.hpp"

namespace vindle::desktop {

class X11GlobalShortcuts final : public GlobalShortcuts {
 public:
  // Needs no display yet: registering fails with a sentence while GTK has no X11 display.
  X11GlobalShortcuts();
  ~X11GlobalShortcuts() override;
  X11GlobalShortcuts(const X11GlobalShortcuts&) = delete;
  X11GlobalShortcuts& operator=(const X11GlobalShortcuts&) = delete;

  // Main thread only, like the grabs themselves.
  void set_handler(PressHandler handler) override;
  vindle_core::Result<void> register_shortcut(const Accelerator& accel) override;
  vindle_core::Result<void> unregister_all() override;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The X keysym a browser key code stands for, or 0 (NoSymbol) when there is none.
unsigned long keysym_for_key_code(std::string_view code);

}  // namespace vindle::desktop
