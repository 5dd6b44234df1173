#pragma once

#include <functional>
#include <memory>

#include "vindle_services/update_system.hpp"

namespace vindle::linux_platform {

// The self-update's system calls on Linux: /proc/self, mkdtemp in $TMPDIR, files opened with
// O_EXCL|O_NOFOLLOW, folders removed without following links, the installer started with
// posix_spawn in its own session; the program ends through end_program when one is given,
// else with _exit.
std::unique_ptr<UpdateSystem> make_linux_update_system(std::function<void(int code)> end_program = {});

}  // namespace vindle::linux_platform
