/*
 * Closes descriptors and folder streams when their owners go, and reads a descriptor into a string
 * whose buffer grows as needed but never passes the caller's limit.
 */
#include "posix_files.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace vindle::linux_platform {

FileDescriptor::~FileDescriptor() {
  if (fd_ >= 0) close(fd_);
}

void CloseFolder::operator()(DIR* folder) const { closedir(folder); }

std::optional<std::string> read_up_to(int fd, std::size_t limit, std::size_t size_hint) {
  std::string text(std::min(limit, size_hint + 1), '\0');  // one more byte sees a file that grew
  std::size_t filled = 0;
  while (filled < limit) {
    // With a size_hint of 0 and a large limit the buffer goes from 1 byte to 4098, then 12292.
    if (filled == text.size()) text.resize(std::min(limit, text.size() * 2 + 4096));
    const ssize_t got = read(fd, text.data() + filled, text.size() - filled);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::nullopt;
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
  }
  text.resize(filled);
  return text;
}

}  // namespace vindle::linux_platform
