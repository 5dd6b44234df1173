#pragma once

#include <memory>

#include "vindle_services/update_system.hpp"

namespace vindle::linux_platform {

// The self-update's system calls on Linux: /proc/self, mkdtemp in $TMPDIR, files opened with
// O_EXCL|O_NOFOLLOW, folders removed without following links, the installer started with
// posix_spawn in its own session, _exit.
std::unique_ptr<UpdateSystem> make_linux_update_system();

}  // namespace vindle::linux_platform
