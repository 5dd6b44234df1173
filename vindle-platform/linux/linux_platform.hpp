/*
 * Declares factories for the Linux platform's parts; each hands its caller sole ownership of a new
 * object.
 */
#pragma once

#include <memory>

#include "linux_system_audio.hpp"
#include "vindle_platform/make_platform.hpp"

namespace vindle::linux_platform {

std::unique_ptr<RemoteNetwork> make_linux_network();
std::unique_ptr<UserFiles> make_linux_user_files();
std::unique_ptr<ProcessTable> make_proc_process_table();

}  // namespace vindle::linux_platform
