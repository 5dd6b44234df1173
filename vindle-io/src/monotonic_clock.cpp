/*
 * Supplies a process-wide monotonic clock: one object, built on the first call and handed out
 * through its base type.
 */
#include "vindle_io/monotonic_clock.hpp"

namespace vindle_io {

namespace {

class SteadyClock final : public MonotonicClock {
 public:
  Instant now() const override { return std::chrono::steady_clock::now(); }
};

}  // namespace

const MonotonicClock& steady_clock() {
  static const SteadyClock clock;
  return clock;
}

}  // namespace vindle_io
