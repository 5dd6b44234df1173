/*
 * Opens a path, checks with fstat what the open descriptor refers to, and either hands that
 * descriptor on or reads its whole content into a string. Since the descriptor is checked and not
 * the path, the file tested is the file read, even if the path is replaced meanwhile.
 * read_regular_file goes through open_regular_file, and FileDescriptor closes on each early
 * return, so the failure paths need no cleanup of their own.
 */
#include "input_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include <fmt/format.h>

using vindle_core::fail;
using vindle_core::Result;

FileDescriptor::FileDescriptor(FileDescriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
  // A self-move would otherwise close the descriptor and then keep its number.
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

FileDescriptor::~FileDescriptor() {
  if (fd_ >= 0) ::close(fd_);
}

int FileDescriptor::release() { return std::exchange(fd_, -1); }

namespace {

std::string cannot_read(std::string_view what, const std::string& path, std::string_view reason) {
  return fmt::format("cannot read the {} {} ({})", what, path, reason);
}

}  // namespace

Result<FileDescriptor> open_regular_file(const std::string& path, std::string_view what) {
  // Non-blocking, so that opening a FIFO with no writer returns at once; it is refused below.
  FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (file.get() < 0) return fail(cannot_read(what, path, std::strerror(errno)));
  struct stat status {};
  if (::fstat(file.get(), &status) != 0) return fail(cannot_read(what, path, std::strerror(errno)));
  // Opening a directory read-only succeeds, so it is turned away here, in the system's own words
  // for EISDIR.
  if (S_ISDIR(status.st_mode)) return fail(cannot_read(what, path, std::strerror(EISDIR)));
  if (!S_ISREG(status.st_mode)) return fail(cannot_read(what, path, "not a regular file"));
  const int flags = ::fcntl(file.get(), F_GETFL);
  // Clears O_NONBLOCK alone; the other status flags go back as they were read.
  if (flags < 0 || ::fcntl(file.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
    return fail(cannot_read(what, path, std::strerror(errno)));
  }
  return file;
}

Result<std::string> read_regular_file(const std::string& path, std::string_view what, std::size_t max_bytes) {
  auto file = open_regular_file(path, what);
  if (!file) return file.failure();
  const std::string too_large = fmt::format("larger than {} MiB", max_bytes / (1024 * 1024));
  struct stat status {};
  if (::fstat(file.value().get(), &status) != 0) return fail(cannot_read(what, path, std::strerror(errno)));
  // Refuses by the reported size before the buffer is allocated.
  if (static_cast<std::uint64_t>(status.st_size) > max_bytes) return fail(cannot_read(what, path, too_large));
  // The file may grow while it is read: read one byte past the limit at most.
  std::string text(max_bytes + 1, '\0');
  std::size_t length = 0;
  while (length < text.size()) {
    const ssize_t got = ::read(file.value().get(), text.data() + length, text.size() - length);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return fail(cannot_read(what, path, std::strerror(errno)));
    if (got == 0) break;
    length += static_cast<std::size_t>(got);
  }
  // With a limit of 16777216 the buffer holds 16777217 bytes: a length of 16777216 passes, and a
  // filled spare byte proves the file too long.
  if (length > max_bytes) return fail(cannot_read(what, path, too_large));
  text.resize(length);
  return text;
}
