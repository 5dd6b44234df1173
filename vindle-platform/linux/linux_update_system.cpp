/*
 * Does the file and process work of a self-update with direct system calls, turning their error
 * codes into failed Results with the system's text. New files and folders are created for this
 * user only, and a created file is handed out as an object that owns its descriptor. Folder
 * removal works on open descriptors that pass from caller to callee, so each level closes its own.
 * The installer is started as a separate process and not waited for; ending this program is a
 * separate call.
 */
#include "linux_update_system.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "spawn_setup.hpp"
#include "vindle_io/net/udp_socket.hpp"

extern char** environ;

namespace vindle::linux_platform {

namespace {

using vindle_core::fail;
using vindle_core::Result;
using vindle_io::system_error_text;

constexpr mode_t PRIVATE_FILE = 0600;
constexpr mode_t PRIVATE_PROGRAM = 0700;
constexpr mode_t PRIVATE_FOLDER = 0700;

// Owns the descriptor it is given. The destructor closes it without a report, so a caller that
// must know whether the close succeeded calls close() itself.
class LinuxNewFile final : public NewFile {
 public:
  explicit LinuxNewFile(int fd) : fd_(fd) {}
  ~LinuxNewFile() override {
    if (fd_ >= 0) ::close(fd_);
  }

  Result<void> write(std::span<const std::uint8_t> bytes) override {
    while (!bytes.empty()) {
      // A write may take fewer bytes than asked: if 4096 of 10000 are written, the loop goes on
      // with the remaining 5904. An interrupted call wrote nothing and is repeated.
      const ssize_t wrote = ::write(fd_, bytes.data(), bytes.size());
      if (wrote < 0) {
        if (errno == EINTR) continue;
        return fail(system_error_text(errno));
      }
      bytes = bytes.subspan(static_cast<std::size_t>(wrote));
    }
    return {};
  }

  Result<void> close() override {
    const int fd = fd_;
    // Cleared before the close, so the destructor does not close the same number again, even when
    // this close reports an error.
    fd_ = -1;
    if (::close(fd) != 0) return fail(system_error_text(errno));
    return {};
  }

 private:
  int fd_;
};

// Empties the folder open as fd, descending only through real folders: every entry is opened
// relative to its parent with O_NOFOLLOW, so a link (or one swapped in meanwhile) is unlinked,
// never entered.
Result<void> empty_folder(int fd) {
  // On success the stream owns fd and closedir closes it; on failure fd is still ours and is
  // closed here, after errno is saved because close may change it.
  DIR* folder = ::fdopendir(fd);
  if (!folder) {
    const int error = errno;
    ::close(fd);
    return fail(system_error_text(error));
  }
  Result<void> result;
  while (const dirent* entry = ::readdir(folder)) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    if (::unlinkat(fd, entry->d_name, 0) == 0) continue;
    // Unlinking a folder gives EISDIR on Linux and EPERM under POSIX, so both lead to an attempt
    // to open it as a folder. A file refused with EPERM then fails that open, and the loop ends
    // with its error.
    if (errno != EISDIR && errno != EPERM) {
      result = fail(system_error_text(errno));
      break;
    }
    const int inner = ::openat(fd, entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (inner < 0) {
      result = fail(system_error_text(errno));
      break;
    }
    // The call takes over inner and closes it on each path, so it is not closed here. The folder
    // itself can go only once it is empty.
    if (result = empty_folder(inner); !result) break;
    if (::unlinkat(fd, entry->d_name, AT_REMOVEDIR) != 0) {
      result = fail(system_error_text(errno));
      break;
    }
  }
  ::closedir(folder);
  return result;
}

class LinuxUpdateSystem final : public UpdateSystem {
 public:
  explicit LinuxUpdateSystem(std::function<void(int)> end_program) : end_program_(std::move(end_program)) {}

  Result<std::filesystem::path> executable_path() override {
    std::error_code error;
    auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return fail(system_error_text(error.value()));
    return path;
  }

  std::vector<std::string> program_arguments() override {
    std::ifstream file("/proc/self/cmdline", std::ios::binary);
    const std::string all{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    std::vector<std::string> arguments;
    // Arguments are separated by zero bytes: "app\0-x\0" gives "app" from 0 to 3, then "-x" from 4
    // to 6, and start 7 ends the loop. An empty argument stays as an empty string, and a last one
    // without a zero byte runs to the end.
    for (std::size_t start = 0; start < all.size();) {
      const std::size_t end = std::min(all.find('\0', start), all.size());
      arguments.push_back(all.substr(start, end - start));
      start = end + 1;
    }
    if (!arguments.empty()) arguments.erase(arguments.begin());  // the program's own path
    return arguments;
  }

  Result<std::filesystem::path> make_temp_folder(const std::string& prefix) override {
    const char* tmpdir = std::getenv("TMPDIR");
    // mkdtemp replaces the six X in place with a unique ending, so the pattern must be a writable
    // string, and it holds the real path afterwards. An unset or empty TMPDIR means /tmp.
    std::string pattern = (std::filesystem::path(tmpdir && *tmpdir ? tmpdir : "/tmp") / (prefix + "XXXXXX")).string();
    if (!::mkdtemp(pattern.data())) return fail(system_error_text(errno));  // mode 0700
    return std::filesystem::path(pattern);
  }

  Result<void> make_folder(const std::filesystem::path& path) override {
    if (::mkdir(path.c_str(), PRIVATE_FOLDER) == 0) return {};
    const int error = errno;
    struct stat found {};
    // An existing folder counts as success. lstat looks at the entry itself, so a link to a folder
    // is refused, with the saved mkdir error.
    if (error == EEXIST && ::lstat(path.c_str(), &found) == 0 && S_ISDIR(found.st_mode)) return {};
    return fail(system_error_text(error));
  }

  Result<std::unique_ptr<NewFile>> create_file(const std::filesystem::path& path, bool executable) override {
    // O_EXCL makes an existing entry an error, so the mode given here applies to a file that is
    // new.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                          executable ? PRIVATE_PROGRAM : PRIVATE_FILE);
    if (fd < 0) return fail(system_error_text(errno));
    return std::unique_ptr<NewFile>(std::make_unique<LinuxNewFile>(fd));
  }

  Result<void> remove_folder(const std::filesystem::path& folder) override {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return fail(system_error_text(errno));
    if (auto emptied = empty_folder(fd); !emptied) return emptied;
    if (::rmdir(folder.c_str()) != 0) return fail(system_error_text(errno));
    return {};
  }

  Result<void> start_installer(const std::filesystem::path& installer, const std::vector<std::string>& arguments) override {
    SpawnSetup setup;
    // No input, no descriptor of ours (sockets, the single-instance lock) held on, and no
    // blocked or ignored signal handed down; its own session, so it outlives us.
    posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    // Closes descriptor 3 and up; output and errors still go where this program's go.
    posix_spawn_file_actions_addclosefrom_np(&setup.actions, STDERR_FILENO + 1);
    sigset_t none;
    sigemptyset(&none);
    sigset_t all;
    sigfillset(&all);
    posix_spawnattr_setsigmask(&setup.attributes, &none);
    posix_spawnattr_setsigdefault(&setup.attributes, &all);
    // The two signal sets above take effect only with their flags set here.
    posix_spawnattr_setflags(&setup.attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<std::string> texts{installer.string()};
    texts.insert(texts.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    // The pointers point into texts, which must not grow after this: a reallocation would leave
    // them dangling.
    for (std::string& text : texts) argv.push_back(text.data());
    argv.push_back(nullptr);
    pid_t child = 0;
    // posix_spawn returns the error number itself, so errno is not read here.
    const int error = ::posix_spawn(&child, installer.c_str(), &setup.actions, &setup.attributes, argv.data(), environ);
    if (error != 0) return fail(system_error_text(error));
    return {};
  }

  void end_process(int code) override {
    if (end_program_) return end_program_(code);
    // _exit skips the usual cleanup, so buffered output is written out first.
    std::fflush(nullptr);
    ::_exit(code);
  }

 private:
  std::function<void(int)> end_program_;
};

}  // namespace

std::unique_ptr<UpdateSystem> make_linux_update_system(std::function<void(int code)> end_program) {
  return std::make_unique<LinuxUpdateSystem>(std::move(end_program));
}

}  // namespace vindle::linux_platform
