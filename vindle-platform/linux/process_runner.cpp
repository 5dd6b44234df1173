/*
 * Finds a program on a search path, runs it and collects what it prints. run_program resolves the
 * name with find_program, spawns the program with a pipe as its standard output, reads that pipe
 * to its end and only then waits for the exit code.
 */
#include "process_runner.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "spawn_setup.hpp"
#include "vindle_io/net/udp_socket.hpp"

extern char** environ;

namespace vindle::linux_platform {

namespace {

using vindle_io::system_error_text;

// Owns both ends of a pipe. A closed end is set to -1, so closing it early and again in the
// destructor does no harm.
class Pipe {
 public:
  Pipe() {
    if (::pipe2(fds_, O_CLOEXEC) != 0) fds_[0] = fds_[1] = -1;
  }
  ~Pipe() {
    close_read();
    close_write();
  }
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;
  bool ok() const { return fds_[0] >= 0; }
  int read_end() const { return fds_[0]; }
  int write_end() const { return fds_[1]; }
  void close_read() { close_end(0); }
  void close_write() { close_end(1); }

 private:
  void close_end(int i) {
    if (fds_[i] >= 0) ::close(fds_[i]);
    fds_[i] = -1;
  }
  int fds_[2];
};

}  // namespace

std::optional<std::string> find_program(const std::string& name, const std::string& search_path) {
  if (name.empty()) return std::nullopt;
  if (name.find('/') != std::string::npos) return name;
  // The bound is <= so that an empty last entry is tried too: "/usr/bin:" gives /usr/bin, then the
  // current folder. An empty entry stands for ".".
  for (std::size_t start = 0; start <= search_path.size();) {
    const std::size_t end = std::min(search_path.find(':', start), search_path.size());
    const std::string folder = search_path.substr(start, end - start);
    const std::string candidate = (folder.empty() ? std::string(".") : folder) + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return std::nullopt;
}

std::string program_search_path() {
  const char* path = std::getenv("PATH");
  return path ? path : "/usr/local/bin:/usr/bin:/bin";
}

vindle_core::Result<ProgramRun> run_program(const std::vector<std::string>& argv, const std::string& search_path) {
  if (argv.empty()) return vindle_core::fail(system_error_text(EINVAL));
  const std::optional<std::string> program = find_program(argv[0], search_path);
  if (!program) return vindle_core::fail(system_error_text(ENOENT));
  Pipe output;
  if (!output.ok()) return vindle_core::fail(system_error_text(errno));

  SpawnSetup setup;
  posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  // The copy made by dup2 does not carry close-on-exec, so the program keeps its standard output
  // while the pipe's original descriptors close.
  posix_spawn_file_actions_adddup2(&setup.actions, output.write_end(), STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&setup.actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  sigset_t none;
  sigemptyset(&none);
  // A child inherits the signal mask of the calling thread; an empty one lets signals blocked here
  // reach the program. The mask is applied only because of the flag set below.
  posix_spawnattr_setsigmask(&setup.attributes, &none);
  posix_spawnattr_setflags(&setup.attributes, POSIX_SPAWN_SETSIGMASK);

  std::vector<std::string> texts = argv;
  std::vector<char*> arguments;
  for (std::string& text : texts) arguments.push_back(text.data());
  arguments.push_back(nullptr);
  pid_t child = 0;
  const int error = ::posix_spawn(&child, program->c_str(), &setup.actions, &setup.attributes, arguments.data(), environ);
  // posix_spawn returns the error number itself, so errno is not consulted.
  if (error != 0) return vindle_core::fail(system_error_text(error));
  // The pipe reports its end only once every write end is closed; with this one open, the loop
  // below would wait forever.
  output.close_write();

  ProgramRun run;
  char buffer[4096];
  // Reading comes before waitpid: a program that prints more than the pipe holds would block on
  // its write and never exit.
  for (;;) {
    const ssize_t got = ::read(output.read_end(), buffer, sizeof buffer);
    if (got > 0) {
      run.output.append(buffer, static_cast<std::size_t>(got));
    } else if (got == 0 || errno != EINTR) {
      break;
    }
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

}  // namespace vindle::linux_platform
