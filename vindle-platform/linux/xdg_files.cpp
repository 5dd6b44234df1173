/*
 * Finds the settings folder from the environment, reads a file into memory and swaps in new
 * contents through a synced temporary file. Failed system calls come back as sentences by way of
 * os_failure, while a failed read gives none.
 */
#include "xdg_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "vindle_io/net/udp_socket.hpp"

namespace vindle::linux_platform {

using vindle_core::fail;
using vindle_core::Result;

namespace {

Result<void> os_failure(int error) { return fail(vindle_io::system_error_text(error)); }

// write may take only part of the bytes, so each round drops what was taken and offers the rest;
// an interrupted call is tried again.
bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

}  // namespace

Result<std::filesystem::path> config_home() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  // An empty or relative value counts as unset, so "config" falls through to HOME.
  if (xdg && *xdg == '/') return std::filesystem::path(xdg);
  const char* home = std::getenv("HOME");
  if (home && *home == '/') return std::filesystem::path(home) / ".config";
  return fail("neither XDG_CONFIG_HOME nor HOME names a folder, so there is no place for the settings");
}

std::optional<std::string> read_whole_file(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::nullopt;
  std::string text{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  if (file.bad()) return std::nullopt;
  return text;
}

Result<void> replace_file(const std::filesystem::path& path, std::string_view bytes) {
  std::error_code error;
  std::filesystem::create_directories(path.parent_path(), error);
  if (error) return os_failure(error.value());
  // Beside the target, so that the rename stays on one file system and never crosses a
  // shared temporary folder.
  std::string temporary = (path.parent_path() / ("." + path.filename().string() + ".XXXXXX")).string();
  const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) return os_failure(errno);
  // mkostemp creates the file with mode 0600, so the mode is widened first. The sync comes before
  // the rename, so that the name does not move to contents still waiting to reach the disk.
  const bool written = ::fchmod(fd, 0644) == 0 && write_all(fd, bytes) && ::fsync(fd) == 0;
  // Saved here because close and unlink may overwrite errno.
  const int write_error = errno;
  const bool closed = ::close(fd) == 0;
  if (!written || !closed) {
    ::unlink(temporary.c_str());
    // When only close failed, write_error holds no matching error, so EIO stands in.
    return os_failure(written ? EIO : write_error);
  }
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    const int rename_error = errno;
    ::unlink(temporary.c_str());
    return os_failure(rename_error);
  }
  return {};
}

}  // namespace vindle::linux_platform
