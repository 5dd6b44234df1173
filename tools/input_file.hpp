#pragma once
// Opening the files the tool's verbs are given: regular files only, so that a folder, a FIFO
// or a device such as /dev/zero is refused at once instead of hanging or reading for ever.
// Failures are the caller's sentence with the system's reason in parentheses.

#include <cstddef>
#include <string>
#include <string_view>

#include "vindle_core/result.hpp"

// The largest settings file (preset, graph) the tool reads.
inline constexpr std::size_t MAX_SETTINGS_FILE_BYTES = 16 * 1024 * 1024;

// An open file descriptor, closed with its owner.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd = -1) : fd_(fd) {}
  FileDescriptor(FileDescriptor&& other) noexcept;
  FileDescriptor& operator=(FileDescriptor&& other) noexcept;
  ~FileDescriptor();
  int get() const { return fd_; }
  // Hands the descriptor over to a new owner.
  int release();

 private:
  int fd_;
};

// The whole content of a regular file of at most max_bytes. Failure: "cannot read the {what}
// {path} ({reason})".
vindle_core::Result<std::string> read_regular_file(const std::string& path, std::string_view what,
                                                   std::size_t max_bytes);

// A regular file opened for reading (blocking reads). Failure as above.
vindle_core::Result<FileDescriptor> open_regular_file(const std::string& path, std::string_view what);
