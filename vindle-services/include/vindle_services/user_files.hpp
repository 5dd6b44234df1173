#pragma once
// Seam to the user's environment and files, at the level of the OS calls: a variable, the account
// name, one level of a folder, the first bytes of a regular file, a path with its links resolved.
// Paths are the system's bytes.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vindle {

struct FolderEntry {
  std::string name;           // the entry's file name
  std::uint64_t size = 0;     // in bytes, links followed
  std::int64_t modified = 0;  // last write, whole seconds since 1970 (negative before), links followed
  bool regular = false;       // a regular file, links followed (not a folder, FIFO or device)
};

class UserFiles {
 public:
  virtual ~UserFiles() = default;
  // None when the variable is not set.
  virtual std::optional<std::string> environment(const std::string& name) = 0;
  // The account the program runs as; empty when it cannot be had.
  virtual std::string account_name() = 0;
  // One level of a folder; none when it cannot be listed. An entry that cannot be examined is left out.
  virtual std::optional<std::vector<FolderEntry>> list_folder(const std::string& folder) = 0;
  // At most `limit` bytes from the start of a regular file (links followed); none when the path is
  // no regular file or cannot be read. Never waits for a writer.
  virtual std::optional<std::string> read_file(const std::string& path, std::size_t limit) = 0;
  // The absolute path with every link, "." and ".." resolved; none when it does not exist.
  virtual std::optional<std::string> canonical_path(const std::string& path) = 0;
};

}  // namespace vindle
