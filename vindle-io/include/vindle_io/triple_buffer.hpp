#pragma once
// Handing the latest value of a record from one writer to one reader without a lock: three
// slots, one the writer fills, one the reader reads, one in between. Publishing swaps the
// writer's slot into the middle; reading takes the middle slot when it is newer than the
// reader's. Neither side ever waits for the other, so a writer that is preempted halfway
// through a copy cannot hold up the reader, and the reader never sees a half-written value.
//
// One writer at a time (writers serialise among themselves) and one reader at a time.

#include <array>
#include <atomic>
#include <cstdint>

namespace vindle_io {

template <class T>
class TripleBuffer {
 public:
  explicit TripleBuffer(const T& initial) : slots_{initial, initial, initial} {}
  TripleBuffer(const TripleBuffer&) = delete;
  TripleBuffer& operator=(const TripleBuffer&) = delete;

  // Writer: makes value the latest.
  void publish(const T& value) {
    slots_[back_] = value;
    back_ = middle_.exchange(static_cast<std::uint8_t>(back_ | NEWER), std::memory_order_acq_rel) & INDEX;
  }

  // Reader: the latest value published. It stays valid and unchanged until the next call.
  const T& latest() {
    if (middle_.load(std::memory_order_relaxed) & NEWER) {
      front_ = middle_.exchange(front_, std::memory_order_acq_rel) & INDEX;
    }
    return slots_[front_];
  }

 private:
  static constexpr std::uint8_t INDEX = 0x3;
  static constexpr std::uint8_t NEWER = 0x4;  // the middle slot holds a value the reader has not taken

  std::array<T, 3> slots_;
  std::atomic<std::uint8_t> middle_{1};
  std::uint8_t back_ = 2;   // the writer's own slot
  std::uint8_t front_ = 0;  // the reader's own slot
};

}  // namespace vindle_io
