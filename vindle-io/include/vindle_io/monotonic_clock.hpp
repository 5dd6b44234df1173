#pragma once
// The monotonic clock as a seam, so that timing rules can be tested on a clock the test moves.

#include <chrono>

namespace vindle_io {

using Instant = std::chrono::steady_clock::time_point;

class MonotonicClock {
 public:
  virtual ~MonotonicClock() = default;
  virtual Instant now() const = 0;
};

// The process's steady clock.
const MonotonicClock& steady_clock();

}  // namespace vindle_io
