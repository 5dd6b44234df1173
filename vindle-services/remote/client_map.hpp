#pragma once
// The phones a running remote has seen: each peer's IP address with the time of its last
// authorised request. Shared by the server thread (one insertion per authorised request) and
// the shell (pruning), each under the map's own mutex.

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <tuple>

#include "vindle_io/net/ip_address.hpp"

namespace vindle::remote {

class ClientMap {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  // A phone counts while its last authorised request is less than this many whole seconds old.
  static constexpr std::chrono::seconds WINDOW{10};

  explicit ClientMap(Clock now = &std::chrono::steady_clock::now) : now_(std::move(now)) {}

  void seen(const vindle_io::IpAddress& peer);
  // Forgets the phones silent for WINDOW or longer; gives how many are left.
  std::size_t prune();

 private:
  struct ByBytes {
    bool operator()(const vindle_io::IpAddress& a, const vindle_io::IpAddress& b) const {
      return std::tie(a.family, a.bytes) < std::tie(b.family, b.bytes);
    }
  };

  Clock now_;
  std::mutex mutex_;
  std::map<vindle_io::IpAddress, std::chrono::steady_clock::time_point, ByBytes> last_seen_;  // guarded by mutex_
};

}  // namespace vindle::remote
