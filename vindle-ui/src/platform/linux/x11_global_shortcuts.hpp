#pragma once
// Global shortcuts by passive key grabs on the X11 root window of GTK's display. Pressed
// shortcuts arrive on the GTK main thread as their accelerator id; a held key's auto-repeat
// and its release give nothing more.

#include <cstdint>
#include <functional>
#include <memory>

#include <vindle_core/result.hpp>

#include "platform/accelerator.hpp"

namespace vindle_ui::platform {

class X11GlobalShortcuts {
 public:
  using PressedHandler = std::function<void(std::uint32_t id)>;

  // Needs no display yet: registering fails with a sentence while GTK has no X11 display.
  explicit X11GlobalShortcuts(PressedHandler on_pressed);
  ~X11GlobalShortcuts();
  X11GlobalShortcuts(const X11GlobalShortcuts&) = delete;
  X11GlobalShortcuts& operator=(const X11GlobalShortcuts&) = delete;

  vindle_core::Result<void> register_shortcut(const Accelerator& accel);
  vindle_core::Result<void> unregister_all();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The X keysym a browser key code stands for, or 0 (NoSymbol) when there is none.
unsigned long keysym_for_key_code(std::string_view code);

}  // namespace vindle_ui::platform
