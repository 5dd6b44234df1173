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

void MixerWake::expect(WaitSet waiting) {
  // Pairs with the read-modify-write in take: both change waiting_, so one of them comes first.
  // If the producer's does, this one acquires the producer's ring write and the mixer's look at
  // the rings after this sees its data; otherwise the producer sees this wait.
  waiting_.exchange(waiting, std::memory_order_acq_rel);
}

bool MixerWake::settle(WaitSet member) { return take(member) || waiting_.load(std::memory_order_relaxed) == 0; }

bool MixerWake::take(WaitSet member) {
  // The producer's ring write comes before this look at the wait, which is a read-modify-write
  // so that it is ordered with the mixer's in expect (see there).
  WaitSet waiting = waiting_.fetch_or(0, std::memory_order_acq_rel);
  while (waiting & member) {
    const WaitSet rest = (waiting & WAIT_FOR_ANY) ? 0 : waiting & ~member;
    if (waiting_.compare_exchange_weak(waiting, rest, std::memory_order_acq_rel, std::memory_order_relaxed)) {
      return rest == 0;
    }
  }
  return false;
}

}  // namespace vindle_io
