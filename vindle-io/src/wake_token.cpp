#include "vindle_io/wake_token.hpp"

#include <climits>
#include <ctime>

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace vindle_io {

namespace {

long futex(std::atomic<int>* address, int op, int value, const timespec* timeout) {
  static_assert(sizeof(std::atomic<int>) == sizeof(int));
  return syscall(SYS_futex, reinterpret_cast<int*>(address), op | FUTEX_PRIVATE_FLAG, value, timeout, nullptr, 0);
}

}  // namespace

void WakeToken::wake() {
  if (state_.exchange(1, std::memory_order_release) == 0) futex(&state_, FUTEX_WAKE, INT_MAX, nullptr);
}

bool WakeToken::park_for(std::chrono::nanoseconds timeout) {
  if (state_.exchange(0, std::memory_order_acquire) == 1) return true;
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(timeout);
  const timespec relative{static_cast<time_t>(seconds.count()), static_cast<long>((timeout - seconds).count())};
  // Sleeps only while the token is still 0; a wake between the exchange and here returns at once.
  futex(&state_, FUTEX_WAIT, 0, &relative);
  return state_.exchange(0, std::memory_order_acquire) == 1;
}

}  // namespace vindle_io
