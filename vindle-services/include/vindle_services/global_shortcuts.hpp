#pragma once
// Seam to the system-wide keyboard shortcuts. Accelerator texts are parsed in portable code
// (accelerator.hpp); the seam only grabs and releases them and reports presses.

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "vindle_core/result.hpp"
#include "vindle_services/accelerator.hpp"

namespace vindle {

class GlobalShortcuts {
 public:
  // Called on the main thread with the shortcut's id and whether it was pressed or released.
  using PressHandler = std::function<void(std::uint32_t id, bool pressed)>;

  virtual ~GlobalShortcuts() = default;
  virtual void set_handler(PressHandler handler) = 0;
  // Releases every shortcut registered through this seam.
  virtual vindle_core::Result<void> unregister_all() = 0;
  virtual vindle_core::Result<void> register_shortcut(const Accelerator& accelerator) = 0;
  // Registers several at once, one result each in the same order. A layer that asks the
  // desktop once for the whole list (and the user, maybe) overrides it.
  virtual std::vector<vindle_core::Result<void>> register_shortcuts(std::span<const Accelerator> accelerators) {
    std::vector<vindle_core::Result<void>> results;
    results.reserve(accelerators.size());
    for (const Accelerator& accelerator : accelerators) results.push_back(register_shortcut(accelerator));
    return results;
  }
};

}  // namespace vindle
