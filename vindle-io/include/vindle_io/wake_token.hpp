#pragma once
// Waking the mixer thread from device callbacks and network receivers.
//
// WakeToken is a one-shot token: wake() sets it (no lock, no allocation; at most one futex
// wake-up call); park_for() returns at once when it is set, otherwise sleeps until woken or the
// timeout passes, and clears it. MixerWake is the set-once cell that every producer holds: it
// wakes nobody until the mixer thread has started and armed it.

#include <atomic>
#include <chrono>
#include <memory>

namespace vindle_io {

class WakeToken {
 public:
  void wake();
  // Returns true when woken (or already woken), false on timeout.
  bool park_for(std::chrono::nanoseconds timeout);

 private:
  std::atomic<int> state_{0};  // 0 idle, 1 woken
};

class MixerWake {
 public:
  // Called once, right after the mixer thread has started.
  void arm() { armed_.store(true, std::memory_order_release); }
  bool armed() const { return armed_.load(std::memory_order_acquire); }
  void wake() {
    if (armed()) token_.wake();
  }
  WakeToken& token() { return token_; }

 private:
  std::atomic<bool> armed_{false};
  WakeToken token_;
};

using SharedMixerWake = std::shared_ptr<MixerWake>;

}  // namespace vindle_io
