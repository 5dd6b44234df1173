/*
 * Declares the factory for the network backend, which its caller then owns.
 */
#pragma once

#include <memory>

#include "unbuilt_backends.hpp"
#include "vindle_ui/platform/platform.hpp"

namespace vindle_ui::linux_platform {

std::unique_ptr<RemoteNetwork> make_linux_network();

}  // namespace vindle_ui::linux_platform
