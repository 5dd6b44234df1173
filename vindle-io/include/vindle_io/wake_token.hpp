#pragma once
// Waking the mixer thread from device callbacks and network receivers.
//
// WakeToken is a one-shot token: wake() sets it (no lock, no allocation; at most one futex
// wake-up call); park_for() returns at once when it is set, otherwise sleeps until woken or the
// timeout passes, and clears it.
//
// MixerWake is what every producer holds. Before it parks, the mixer says what it waits for:
// any strip ring to hold a whole block (when it has nothing to mix), or every one of some strip
// rings to hold a block and some bus rings to have room (when it holds a block back for them).
// A producer that has just given a ring what the mixer waits for takes it off the list, and
// the one that empties the list wakes the mixer: one wake-up per wait, however many devices
// and streams deliver, and none for data the mixer does not wait for.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "vindle_core/dsp/planes.hpp"

namespace vindle_io {

// A strip ring is ready for the mixer when it holds one block of stereo frames; a bus block is
// four planes.
inline constexpr std::size_t STRIP_BLOCK_FLOATS = 2 * vindle_core::dsp::BLOCK_FRAMES;
inline constexpr std::size_t BUS_BLOCK_FLOATS = 4 * vindle_core::dsp::BLOCK_FRAMES;

// What the mixer waits for: one bit per strip (a whole block in its ring) and per bus (room in
// its ring), and whether the first of them ends the wait rather than the last.
using WaitSet = std::uint32_t;
constexpr WaitSet strip_bit(std::size_t strip) { return WaitSet{1} << strip; }
constexpr WaitSet bus_bit(std::size_t bus) { return WaitSet{1} << (8 + bus); }
inline constexpr WaitSet WAIT_FOR_ANY = WaitSet{1} << 31;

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
  // Producers, after moving data: strip's ring now holds a whole block; bus's ring now has room
  // below the mixer's target. Wakes the mixer only when that ends its wait. No lock, no
  // allocation.
  void strip_ready(std::size_t strip) { offer(strip_bit(strip)); }
  void bus_room(std::size_t bus) { offer(bus_bit(bus)); }
  // Wakes the mixer whatever it waits for (to stop it).
  void wake() { token_.wake(); }

  // The mixer, before it parks: what ends the park (nothing but wake() or the timeout: 0).
  void expect(WaitSet waiting);
  // The mixer, after expect: a member it has found satisfied itself, without a wake. True when
  // the wait is over.
  bool settle(WaitSet member);
  WakeToken& token() { return token_; }

 private:
  // Takes member off the wait; true when that ended it.
  bool take(WaitSet member);
  void offer(WaitSet member) {
    if (take(member)) token_.wake();
  }

  std::atomic<WaitSet> waiting_{0};
  WakeToken token_;
};

using SharedMixerWake = std::shared_ptr<MixerWake>;

}  // namespace vindle_io
