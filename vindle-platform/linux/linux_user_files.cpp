// The user's environment and files on Linux: getenv, the password database, readdir with stat
// (links followed), a bounded read of a regular file, realpath.

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>

#include "linux_platform.hpp"
#include "posix_files.hpp"

namespace vindle::linux_platform {

namespace {

class LinuxUserFiles final : public UserFiles {
 public:
  std::optional<std::string> environment(const std::string& name) override {
    const char* value = std::getenv(name.c_str());
    return value ? std::optional<std::string>(value) : std::nullopt;
  }

  std::string account_name() override {
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::string buffer(size > 0 ? static_cast<std::size_t>(size) : 16384, '\0');
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_name) {
      return found->pw_name;
    }
    return environment("USER").value_or("");
  }

  std::optional<std::vector<FolderEntry>> list_folder(const std::string& folder) override {
    FolderStream dir(opendir(folder.c_str()));
    if (!dir) return std::nullopt;
    std::vector<FolderEntry> entries;
    while (const dirent* item = readdir(dir.get())) {
      const std::string_view name = item->d_name;
      if (name == "." || name == "..") continue;
      struct stat info {};
      if (fstatat(dirfd(dir.get()), item->d_name, &info, 0) != 0) continue;  // a dangling link, a vanished file
      entries.push_back({std::string(name), static_cast<std::uint64_t>(info.st_size),
                         static_cast<std::int64_t>(info.st_mtim.tv_sec), S_ISREG(info.st_mode)});
    }
    return entries;
  }

  std::optional<std::string> read_file(const std::string& path, std::size_t limit) override {
    // Non-blocking: a FIFO put in the file's place must not make the open wait for a writer.
    FileDescriptor file(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (file.get() < 0) return std::nullopt;
    struct stat info {};
    if (fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    return read_up_to(file.get(), limit, static_cast<std::size_t>(info.st_size));
  }

  std::optional<std::string> canonical_path(const std::string& path) override {
    std::unique_ptr<char, decltype(&std::free)> resolved(realpath(path.c_str(), nullptr), &std::free);
    return resolved ? std::optional<std::string>(resolved.get()) : std::nullopt;
  }
};

}  // namespace

std::unique_ptr<UserFiles> make_linux_user_files() { return std::make_unique<LinuxUserFiles>(); }

}  // namespace vindle::linux_platform
