// The process table on Linux: every numeric folder of /proc, with argv[0] from its cmdline and
// the short name from its comm.

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <charconv>

#include "linux_platform.hpp"
#include "posix_files.hpp"

namespace vindle::linux_platform {

namespace {

// Only argv[0] is wanted; a command line can be far longer.
constexpr std::size_t COMMAND_LINE_LIMIT = 4096;

// Up to `limit` bytes of a /proc file; empty when it cannot be read (the process has ended).
std::string read_proc_file(int proc, const std::string& name, std::size_t limit) {
  const FileDescriptor file(openat(proc, name.c_str(), O_RDONLY | O_CLOEXEC));
  return file.get() < 0 ? std::string() : read_up_to(file.get(), limit, limit).value_or("");
}

class ProcProcessTable final : public ProcessTable {
 public:
  std::optional<std::vector<ProcessEntry>> list_processes() override {
    FolderStream proc(opendir("/proc"));
    if (!proc) return std::nullopt;
    std::vector<ProcessEntry> processes;
    while (const dirent* item = readdir(proc.get())) {
      const std::string_view name = item->d_name;
      ProcessEntry process;
      const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), process.pid);
      if (error != std::errc() || end != name.data() + name.size()) continue;  // not a process
      const std::string command_line = read_proc_file(dirfd(proc.get()), std::string(name) + "/cmdline", COMMAND_LINE_LIMIT);
      process.first_argument = command_line.substr(0, command_line.find('\0'));
      process.short_name = read_proc_file(dirfd(proc.get()), std::string(name) + "/comm", 64);
      if (process.short_name.ends_with('\n')) process.short_name.pop_back();
      if (process.first_argument.empty() && process.short_name.empty()) continue;  // ended meanwhile
      processes.push_back(std::move(process));
    }
    return processes;
  }
};

}  // namespace

std::unique_ptr<ProcessTable> make_proc_process_table() { return std::make_unique<ProcProcessTable>(); }

}  // namespace vindle::linux_platform
