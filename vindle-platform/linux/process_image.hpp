#pragma once
// The program file of a process that plays sound, as /proc tells it.

#include <cstdint>
#include <string>

namespace vindle::linux_platform {

// The program file of the process; the binary name the stream gives when that cannot be read.
std::string image_of(std::uint32_t pid, const std::string& binary);

}  // namespace vindle::linux_platform
