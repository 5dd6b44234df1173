#pragma once
// Global shortcuts through the desktop's GlobalShortcuts portal on the session bus, where
// programs cannot grab keys themselves (Wayland). The registered list lives in one portal
// session, bound in one request that the desktop may show the user; registering more replaces
// the session. The desktop says when a shortcut fires, and that reaches the handler on the main
// thread as a press; releases give nothing.

#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "vindle_services/global_shortcuts.hpp"

namespace vindle::desktop {

// Why a shortcut fails where neither X11 nor the portal is there.
inline constexpr const char* NO_SHORTCUT_SERVICE =
    "this desktop does not let programs set global shortcuts: it is not an X11 session and has no shortcuts portal";

class PortalGlobalShortcuts final : public GlobalShortcuts {
 public:
  // answer_limit: how long a registration waits for the desktop, whose answer may wait for
  // the user. Nothing is asked of the bus before the first registration.
  explicit PortalGlobalShortcuts(std::chrono::milliseconds answer_limit = std::chrono::seconds(30));
  ~PortalGlobalShortcuts() override;
  PortalGlobalShortcuts(const PortalGlobalShortcuts&) = delete;
  PortalGlobalShortcuts& operator=(const PortalGlobalShortcuts&) = delete;

  // Main thread only: the answers are waited for there, and presses are delivered there.
  void set_handler(PressHandler handler) override;
  vindle_core::Result<void> register_shortcut(const Accelerator& accel) override;
  std::vector<vindle_core::Result<void>> register_shortcuts(std::span<const Accelerator> accels) override;
  vindle_core::Result<void> unregister_all() override;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The trigger the portal is asked for, in the shortcuts specification's form: the modifiers
// CTRL, ALT, SHIFT and LOGO, then the key's keysym name ("CTRL+ALT+m"); empty when the key has
// no keysym.
std::string portal_trigger(const Accelerator& accel);

}  // namespace vindle::desktop
