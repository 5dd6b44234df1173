#pragma once
// Helpers for the desktop tests; most run in a desktop session (virtual X server and private
// session bus).

#include <gio/gio.h>

#include <chrono>
#include <functional>

namespace vindle_ui::platform::testing {

// Turns the main loop until the condition holds or the time is up; says whether it holds.
inline bool turn_until(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    g_main_context_iteration(nullptr, FALSE);
    g_usleep(1000);
  }
  return true;
}

// Turns the main loop for a while, for checks that something does not happen.
inline void turn_for(std::chrono::milliseconds span) {
  turn_until([] { return false; }, span);
}

}  // namespace vindle_ui::platform::testing
