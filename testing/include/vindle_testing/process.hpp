/*
 * Spawns a program with a merged environment and its standard output on a pipe, which the parent
 * reads either line by line or to the end. Both ways of reading share one buffer, so bytes that
 * arrive beyond a returned line are kept for the next read. Call finish at most once and last,
 * since it drains the pipe, reaps the process and clears the pid; without it, the destructor kills
 * and reaps the child.
 */
#pragma once
// Starting one of our executables as a child process and talking to it.

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

extern char** environ;

namespace vindle_test {

struct ChildResult {
  int exit_code = -1;
  std::string out;
};

class Child {
 public:
  // Starts program with args; env entries replace or add to this process's environment.
  Child(const std::string& program, const std::vector<std::string>& args, const std::map<std::string, std::string>& env) {
    std::map<std::string, std::string> merged;
    for (char** entry = environ; *entry; ++entry) {
      const std::string text = *entry;
      // Splits at the first equals sign, so "A=b=c" becomes key "A" with value "b=c".
      const auto equals = text.find('=');
      if (equals != std::string::npos) merged[text.substr(0, equals)] = text.substr(equals + 1);
    }
    for (const auto& [key, value] : env) merged[key] = value;
    std::vector<std::string> env_texts;
    for (const auto& [key, value] : merged) env_texts.push_back(key + "=" + value);
    std::vector<char*> envp;
    // The pointers refer into the strings, so env_texts must be complete before this loop and stay
    // unchanged until the spawn.
    for (auto& text : env_texts) envp.push_back(text.data());
    envp.push_back(nullptr);
    std::vector<std::string> argv_texts{program};
    argv_texts.insert(argv_texts.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& text : argv_texts) argv.push_back(text.data());
    argv.push_back(nullptr);

    int out[2];
    if (pipe(out) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    // While the parent holds a write end, the pipe never reports end of file and the loop in
    // finish would not end.
    close(out[1]);
    out_fd_ = out[0];
  }

  ~Child() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (out_fd_ >= 0) close(out_fd_);
  }

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }

  // The next line of standard output, or "" when none comes within the time.
  std::string read_line(std::chrono::milliseconds within) {
    // One deadline covers all the reads, so output trickling in without a newline can't extend the
    // wait.
    const auto deadline = std::chrono::steady_clock::now() + within;
    for (;;) {
      if (const auto end = buffer_.find('\n'); end != std::string::npos) {
        std::string line = buffer_.substr(0, end);
        buffer_.erase(0, end + 1);
        return line;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return "";
      pollfd ready{out_fd_, POLLIN, 0};
      if (poll(&ready, 1, static_cast<int>(left.count())) <= 0) return "";
      char chunk[4096];
      const ssize_t got = read(out_fd_, chunk, sizeof chunk);
      if (got <= 0) return "";
      buffer_.append(chunk, static_cast<std::size_t>(got));
    }
  }

  // Sends the signal (none: just waits) and gives the exit code and the rest of the output.
  ChildResult finish(int signal = 0) {
    ChildResult result;
    if (signal != 0) kill(pid_, signal);
    // Drains the output before waiting: a child blocked on a full pipe would never exit.
    char chunk[4096];
    ssize_t got;
    while ((got = read(out_fd_, chunk, sizeof chunk)) > 0) buffer_.append(chunk, static_cast<std::size_t>(got));
    int status = 0;
    waitpid(pid_, &status, 0);
    // Keeps the destructor from signalling a pid that is already reaped.
    pid_ = -1;
    // Death by a signal gives 128 plus its number, so SIGTERM (15) gives 143.
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    result.out = std::move(buffer_);
    return result;
  }

 private:
  pid_t pid_ = -1;
  int out_fd_ = -1;
  std::string buffer_;
};

inline ChildResult run_to_end(const std::string& program, const std::vector<std::string>& args,
                              const std::map<std::string, std::string>& env) {
  Child child(program, args, env);
  return child.finish();
}

}  // namespace vindle_test
