#pragma once
// Seam to the system's process table, at the level of the OS call: every running process with
// its first command-line argument and its short name.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vindle {

struct ProcessEntry {
  std::uint32_t pid = 0;
  std::string first_argument;  // argv[0] as the process shows it; empty when it has none
  std::string short_name;      // the kernel's name of the process
};

class ProcessTable {
 public:
  virtual ~ProcessTable() = default;
  // None when the table cannot be read; a process that cannot be read is left out.
  virtual std::optional<std::vector<ProcessEntry>> list_processes() = 0;
};

}  // namespace vindle
