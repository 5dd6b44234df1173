/*
 * Finds a process's program file through its exe link under /proc, and falls back to the name
 * passed in when pid is 0 or the link gives no usable path.
 */
#include "process_image.hpp"

#include <unistd.h>

#include <array>
#include <string_view>

#include <fmt/format.h>

#include "vindle_core/utf8.hpp"

namespace vindle::linux_platform {

namespace {

constexpr std::string_view DELETED_MARK = " (deleted)";

}  // namespace

std::string image_of(std::uint32_t pid, const std::string& binary) {
  if (pid != 0) {
    std::array<char, 4096> target{};
    const ssize_t length = ::readlink(fmt::format("/proc/{}/exe", pid).c_str(), target.data(), target.size());
    std::string_view path(target.data(), length > 0 ? static_cast<std::size_t>(length) : 0);
    if (path.ends_with(DELETED_MARK)) path.remove_suffix(DELETED_MARK.size());  // replaced since it started
    // readlink cuts a long target without an error, so a length that fills the whole buffer is
    // refused as possibly incomplete.
    if (!path.empty() && static_cast<std::size_t>(length) < target.size() && vindle_core::is_valid_utf8(path)) return std::string(path);
  }
  return binary;
}

}  // namespace vindle::linux_platform
