#pragma once
// The threads of this process by id, read from /proc, so a test can see that none outlives an
// engine. Threads that were there before (the main thread, a sanitizer's own) are counted out by
// taking a census first; so are GLib's worker threads, which its first system bus call (asking
// for real-time scheduling) starts once for the whole process.

#include <dirent.h>
#include <sys/types.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <thread>

namespace vindle_test {

inline std::string thread_name(const std::string& id) {
  std::ifstream comm("/proc/self/task/" + id + "/comm");
  std::string name;
  std::getline(comm, name);
  return name;
}

inline std::set<std::string> thread_ids() {
  std::set<std::string> ids;
  DIR* tasks = opendir("/proc/self/task");
  if (!tasks) return ids;
  while (const dirent* entry = readdir(tasks)) {
    if (entry->d_name[0] == '.') continue;
    const std::string id = entry->d_name;
    const std::string name = thread_name(id);
    if (name == "gmain" || name == "gdbus") continue;  // GLib's, for the process's lifetime
    ids.insert(id);
  }
  closedir(tasks);
  return ids;
}

// The number of threads running now that were not in the earlier census, once it is `expected`
// or after 10 s: a thread already joined can stay listed in /proc for a moment while the kernel
// releases it.
inline std::size_t threads_since(const std::set<std::string>& census, std::size_t expected) {
  const auto count = [&census] {
    std::size_t added = 0;
    for (const std::string& id : thread_ids()) added += census.count(id) == 0 ? 1 : 0;
    return added;
  };
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  std::size_t added = count();
  while (added != expected && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    added = count();
  }
  return added;
}

// The id of this process's thread of that name (as /proc shows it, at most 15 bytes).
inline std::optional<pid_t> thread_named(const std::string& name) {
  for (const std::string& id : thread_ids()) {
    if (thread_name(id) == name) return static_cast<pid_t>(std::stoi(id));
  }
  return std::nullopt;
}

}  // namespace vindle_test
