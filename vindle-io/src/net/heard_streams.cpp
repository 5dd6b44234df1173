/*
 * Keeps a bounded list of the streams heard on the network, shared between threads. A
 * HeardRecorder remembers the entries it has met and refreshes them through atomics, without the
 * lock. A stream it does not know, or one dropped since, goes to the mutex-guarded HeardList,
 * which finds or creates the entry. Snapshots copy the descriptions under the same mutex.
 */
#include "vindle_io/net/heard_streams.hpp"

#include <algorithm>

namespace vindle_io {

SharedHeardList new_heard_list() { return std::make_shared<HeardList>(); }

std::shared_ptr<HeardEntry> HeardList::record(const vindle_vban::VbanPacket& packet, const IpAddress& from,
                                              std::uint16_t port, std::uint64_t number) {
  std::lock_guard hold(mutex_);
  const auto known = std::find_if(entries_.begin(), entries_.end(),
                                  [&](const auto& entry) { return entry->names(packet, from, port); });
  if (known != entries_.end()) {
    (*known)->heard_at.store(number, std::memory_order_relaxed);
    return *known;
  }
  // A full list gives up the entry with the lowest packet number, the one heard longest ago.
  // Clearing listed tells recorders that still hold the pointer to stop refreshing it.
  if (entries_.size() >= HEARD_LIMIT) {
    const auto oldest = std::min_element(entries_.begin(), entries_.end(), [](const auto& a, const auto& b) {
      return a->heard_at.load(std::memory_order_relaxed) < b->heard_at.load(std::memory_order_relaxed);
    });
    (*oldest)->listed.store(false, std::memory_order_relaxed);
    entries_.erase(oldest);
  }
  auto entry = std::make_shared<HeardEntry>();
  entry->stream = HeardStream{packet.name, to_string(from), port, packet.sample_rate, packet.channels, packet.format};
  entry->from = from;
  entry->heard_at.store(number, std::memory_order_relaxed);
  entries_.push_back(entry);
  return entry;
}

std::vector<HeardStream> HeardList::snapshot() {
  std::lock_guard hold(mutex_);
  std::vector<HeardStream> streams;
  streams.reserve(entries_.size());
  for (const auto& entry : entries_) streams.push_back(entry->stream);
  return streams;
}

void record_heard(HeardList& heard, const vindle_vban::VbanPacket& packet, const IpAddress& from,
                  std::uint16_t port) {
  heard.record(packet, from, port, heard.number_packet());
}

void HeardRecorder::record(const vindle_vban::VbanPacket& packet, const IpAddress& from, std::uint16_t port) {
  // Numbered before the lookup, so both paths stamp the entry with this packet's place in the
  // order.
  const std::uint64_t number = list_.number_packet();
  for (const auto& entry : known_) {
    if (entry->listed.load(std::memory_order_relaxed) && entry->names(packet, from, port)) {
      entry->heard_at.store(number, std::memory_order_relaxed);
      return;
    }
  }
  // A stream new to this thread, or one dropped from the list since: the list decides.
  std::erase_if(known_, [](const auto& entry) { return !entry->listed.load(std::memory_order_relaxed); });
  // The list may hand back an entry it already had; keeping that same object is what lets later
  // packets skip the mutex.
  known_.push_back(list_.record(packet, from, port, number));
}

std::vector<HeardStream> heard_snapshot(HeardList& heard) { return heard.snapshot(); }

}  // namespace vindle_io
