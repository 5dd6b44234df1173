#pragma once
// A monotonic clock that only moves when the test moves it.

#include <chrono>

#include "vindle_io/monotonic_clock.hpp"

namespace vindle_test {

class FakeClock final : public vindle_io::MonotonicClock {
 public:
  vindle_io::Instant now() const override { return now_; }
  void advance(std::chrono::nanoseconds step) { now_ += step; }

 private:
  vindle_io::Instant now_ = vindle_io::Instant() + std::chrono::hours(1);
};

}  // namespace vindle_test
