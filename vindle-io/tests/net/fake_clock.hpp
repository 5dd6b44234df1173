#pragma once
// A monotonic clock that only moves when the test moves it; a thread under test may read it
// while the test moves it.

#include <atomic>
#include <chrono>

#include "vindle_io/monotonic_clock.hpp"

namespace vindle_test {

class FakeClock final : public vindle_io::MonotonicClock {
 public:
  vindle_io::Instant now() const override { return now_.load(); }
  void advance(std::chrono::nanoseconds step) { now_.store(now_.load() + step); }

 private:
  std::atomic<vindle_io::Instant> now_ = vindle_io::Instant() + std::chrono::hours(1);
};

}  // namespace vindle_test
