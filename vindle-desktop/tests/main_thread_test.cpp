#include "main_thread.hpp"

#include <glib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace vindle::desktop {
namespace {

// The main thread is between two turns of its loop, as it is whenever it is not inside one: a task
// handed over from a worker must still wait for the main thread to run it.
TEST(MainThread, AWorkersTaskRunsOnTheMainThreadEvenBetweenTurns) {
  const std::thread::id main_id = std::this_thread::get_id();
  std::atomic<bool> ran = false;
  std::thread::id ran_on;
  std::thread worker([&] {
    run_on_main_thread([&] {
      ran_on = std::this_thread::get_id();
      ran = true;
    });
  });
  worker.join();
  while (!ran) g_main_context_iteration(nullptr, TRUE);
  EXPECT_EQ(ran_on, main_id);
}

TEST(MainThread, OnTheMainThreadATaskRunsAtOnce) {
  ASSERT_TRUE(g_main_context_acquire(nullptr));
  bool ran = false;
  run_on_main_thread([&] { ran = true; });
  g_main_context_release(nullptr);
  EXPECT_TRUE(ran);
}

}  // namespace
}  // namespace vindle::desktop
