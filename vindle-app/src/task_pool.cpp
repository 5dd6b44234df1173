#include "vindle_app/task_pool.hpp"

#include "vindle_io/thread_name.hpp"

namespace vindle {

TaskPool::TaskPool(std::size_t workers) {
  workers_.reserve(workers);
  for (std::size_t i = 0; i < workers; ++i) {
    workers_.emplace_back([this] {
      vindle_io::name_this_thread("vindle-task");
      work();
    });
  }
}

TaskPool::~TaskPool() {
  {
    std::lock_guard hold(mutex_);
    stopping_ = true;
    waiting_.clear();
  }
  wake_.notify_all();
  for (auto& worker : workers_) worker.join();
}

bool TaskPool::spawn(std::function<void()> task) {
  {
    std::lock_guard hold(mutex_);
    if (stopping_) return false;
    waiting_.push_back(std::move(task));
  }
  wake_.notify_one();
  return true;
}

void TaskPool::work() {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock hold(mutex_);
      wake_.wait(hold, [this] { return stopping_ || !waiting_.empty(); });
      if (stopping_) return;
      task = std::move(waiting_.front());
      waiting_.pop_front();
    }
    // Every task the dispatcher spawns catches its own failures; this is the last guard so
    // that nothing a task throws can end the process.
    try {
      task();
    } catch (...) {
    }
  }
}

}  // namespace vindle
