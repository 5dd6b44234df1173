#pragma once
// The highest reading of each stream over the last stretch of time, read without being taken:
// any number of listings, in any rhythm, each see the level a stream has now. Each stream keeps
// a fixed ring of time slots, so its storage stays the same however fast readings come.

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <unordered_map>

namespace vindle::linux_platform {

template <class Key>
class PeakHold {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::size_t SLOTS = 6;

  explicit PeakHold(std::chrono::milliseconds hold) : slot_length_(std::max<std::chrono::milliseconds::rep>(1, hold.count() / SLOTS)) {}

  void add(Key key, float reading, Clock::time_point now) {
    const std::int64_t slot = slot_of(now);
    prune(slot);
    Slot& held = readings_[key][static_cast<std::size_t>(slot) % SLOTS];
    if (held.slot != slot) held = Slot{slot, reading};
    held.highest = std::max(held.highest, reading);
  }

  // The highest reading of the stream within the hold time; 0 for one with none.
  float highest(Key key, Clock::time_point now) const {
    const auto found = readings_.find(key);
    if (found == readings_.end()) return 0.0f;
    return highest_in(found->second, slot_of(now));
  }

  // Every stream's highest reading within the hold time.
  std::unordered_map<Key, float> all(Clock::time_point now) const {
    std::unordered_map<Key, float> highest;
    for (const auto& [key, ring] : readings_) highest.emplace(key, highest_in(ring, slot_of(now)));
    return highest;
  }

  void forget(Key key) { readings_.erase(key); }
  void clear() { readings_.clear(); }
  // Streams that still hold a reading (or whose old ones are not pruned yet).
  std::size_t streams() const { return readings_.size(); }

 private:
  struct Slot {
    std::int64_t slot = -1;
    float highest = 0.0f;
  };
  using Ring = std::array<Slot, SLOTS>;

  std::int64_t slot_of(Clock::time_point now) const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() / slot_length_;
  }

  // The slots of the hold time ending with the current one.
  static float highest_in(const Ring& ring, std::int64_t current) {
    float highest = 0.0f;
    for (const Slot& held : ring) {
      if (held.slot > current - static_cast<std::int64_t>(SLOTS) && held.slot <= current) highest = std::max(highest, held.highest);
    }
    return highest;
  }

  // Streams with nothing left in the hold time go, so ended streams are not kept.
  void prune(std::int64_t current) {
    std::erase_if(readings_, [&](const auto& entry) {
      return std::none_of(entry.second.begin(), entry.second.end(),
                          [&](const Slot& held) { return held.slot > current - static_cast<std::int64_t>(SLOTS); });
    });
  }

  std::int64_t slot_length_;
  std::unordered_map<Key, Ring> readings_;
};

}  // namespace vindle::linux_platform
