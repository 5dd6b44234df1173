/*
 * Runs a program as a child process with a time limit, and makes private folders and new files for
 * its caller. run starts the child and hands it to wait_for_end; when the limit passes first, it
 * kills the child and waits again, so no zombie is left behind.
 */
#include "process_helper_host.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <thread>

#include "vindle_io/net/udp_socket.hpp"
#include "vindle_platform/make_platform.hpp"

extern char** environ;

namespace vindle::linux_platform {

namespace {

using vindle_core::fail;
using vindle_core::Result;

// An unset, empty or relative value is passed over: XDG_RUNTIME_DIR=run with TMPDIR=/var/tmp gives
// /var/tmp.
std::filesystem::path runtime_folder() {
  for (const char* name : {"XDG_RUNTIME_DIR", "TMPDIR"}) {
    const char* value = std::getenv(name);
    if (value && *value == '/') return value;
  }
  return "/tmp";
}

// Waits for the child's end up to the limit; true when it ended (and was reaped).
bool wait_for_end(pid_t child, std::chrono::milliseconds limit) {
  // A process descriptor turns readable when the child ends, so poll can wait with a limit, which
  // waitpid does not offer. Polling does not reap; the waitpid at the end does.
  const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, child, 0));
  if (pidfd >= 0) {
    pollfd watch{pidfd, POLLIN, 0};
    int ready;
    do {
      ready = poll(&watch, 1, static_cast<int>(limit.count()));
    } while (ready < 0 && errno == EINTR);
    close(pidfd);
    if (ready == 0) return false;
  } else {
    // Without process descriptors: look every few milliseconds.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      int status = 0;
      const pid_t ended = waitpid(child, &status, WNOHANG);
      // An error other than EINTR means there is no such child left to wait for, which counts as
      // ended.
      if (ended == child || (ended < 0 && errno != EINTR)) return true;
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return true;
}

}  // namespace

Result<std::filesystem::path> ProcessHelperHost::running_executable() { return vindle::running_executable(); }

Result<std::filesystem::path> ProcessHelperHost::private_folder() {
  std::string pattern = (runtime_folder() / "auravindle-cable-XXXXXX").string();
  // mkdtemp replaces the X's in place, so pattern holds the real path afterwards.
  if (!mkdtemp(pattern.data())) return fail(vindle_io::system_error_text(errno));
  return std::filesystem::path(pattern);
}

HelperEnd ProcessHelperHost::run(const std::filesystem::path& program, const std::vector<std::string>& arguments) {
  std::vector<std::string> words{program.string()};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  // argv points into the strings of words, so words must be complete before this and stay
  // unchanged until the spawn.
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Only the standard streams reach the helper.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  pid_t child = 0;
  const int started = posix_spawn(&child, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (started != 0) return HelperEnd::NotStarted;
  if (wait_for_end(child, time_limit_)) return HelperEnd::Ended;
  // The child has not been reaped yet, so its pid cannot have passed to another process. SIGKILL
  // cannot be caught, and the wait below collects the child.
  kill(child, SIGKILL);
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return HelperEnd::TimedOut;
}

bool ProcessHelperHost::write_new_file(const std::filesystem::path& path, std::string_view bytes) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t part = write(fd, bytes.data() + written, bytes.size() - written);
    if (part < 0 && errno == EINTR) continue;
    if (part <= 0) break;
    written += static_cast<std::size_t>(part);
  }
  // close comes first so that the descriptor is released after a short write too; its result
  // counts because some file systems report a failed write only there.
  return close(fd) == 0 && written == bytes.size();
}

}  // namespace vindle::linux_platform
