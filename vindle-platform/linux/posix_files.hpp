#pragma once
// Owned file descriptors and folder streams, and a bounded read.

#include <dirent.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

namespace vindle::linux_platform {

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor();
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

struct CloseFolder {
  void operator()(DIR* folder) const;
};
using FolderStream = std::unique_ptr<DIR, CloseFolder>;

// Reads until the end or `limit` bytes (size_hint: the expected size, to allocate once); none
// on a read error.
std::optional<std::string> read_up_to(int fd, std::size_t limit, std::size_t size_hint = 0);

}  // namespace vindle::linux_platform
