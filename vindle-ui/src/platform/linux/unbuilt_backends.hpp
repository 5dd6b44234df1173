#pragma once
// Backends for the seams whose Linux layer is not in this binary yet. Operations that can
// fail say so with not_built(); operations that never fail give their empty answer.

#include <memory>

#include "vindle_ui/platform/platform.hpp"

namespace vindle_ui::linux_platform {

std::unique_ptr<GlobalShortcuts> make_unbuilt_global_shortcuts();
std::unique_ptr<SaveDialog> make_unbuilt_save_dialog();

}  // namespace vindle_ui::linux_platform
