/*
 * Keeps one last-seen time per address, overwritten by each newer request, and drops stale ones
 * only when pruned.
 */
#include "remote/client_map.hpp"

namespace vindle::remote {

void ClientMap::seen(const vindle_io::IpAddress& peer) {
  const auto now = now_();
  std::lock_guard hold(mutex_);
  last_seen_[peer] = now;
}

std::size_t ClientMap::prune() {
  const auto now = now_();
  std::lock_guard hold(mutex_);
  std::erase_if(last_seen_, [&](const auto& entry) {
    // Truncates to whole seconds: 9.9 s stays, 10.0 s goes.
    return std::chrono::duration_cast<std::chrono::seconds>(now - entry.second) >= WINDOW;
  });
  return last_seen_.size();
}

}  // namespace vindle::remote
