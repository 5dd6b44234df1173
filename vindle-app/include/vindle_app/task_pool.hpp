#pragma once
// The worker pool the asynchronous commands run on. A task blocks its worker for as long as
// it runs; further tasks wait for a free worker. Tasks are never cancelled.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace vindle {

class TaskPool {
 public:
  explicit TaskPool(std::size_t workers);
  // Lets the running tasks finish and joins the workers; tasks still waiting are dropped.
  ~TaskPool();
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;

  // False once the pool is shutting down (the task is then dropped).
  bool spawn(std::function<void()> task);

 private:
  void work();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> waiting_;  // guarded by mutex_
  bool stopping_ = false;                      // guarded by mutex_
  std::vector<std::thread> workers_;
};

}  // namespace vindle
