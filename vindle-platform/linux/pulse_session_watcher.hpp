#pragma once
// Watches the sound server's streams (sink-inputs) for the per-app code, on a connection of
// its own: their peak levels while the programs are being listed, and the output device rules
// that send a process's later streams to the sink the user chose for it.
//
// Peaks: the first listing starts one peak-detecting monitor stream per sink-input; each
// listing gets the highest peak of every sink-input over the last peak_hold, without taking it,
// so the page's and the phone's polls both see it (a stream new to the watcher reads 0). Ten
// seconds after the last listing the monitor streams are closed.
// The connection stays while there are peaks to watch or rules to apply; a rule is dropped
// when its process ends. One lock guards the state and is never held across a server call.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>

#include "peak_hold.hpp"

namespace vindle::linux_platform {

struct WatcherTiming {
  std::chrono::milliseconds peak_linger{10'000};  // monitor streams stay this long after a listing
  std::chrono::milliseconds rule_check{5'000};    // how often the processes with rules are looked for
  std::chrono::milliseconds peak_hold{750};       // a listing shows the highest peak of this long
};

class SessionWatcher {
 public:
  using Clock = std::chrono::steady_clock;

  explicit SessionWatcher(WatcherTiming timing = {});
  ~SessionWatcher();
  SessionWatcher(const SessionWatcher&) = delete;
  SessionWatcher& operator=(const SessionWatcher&) = delete;

  // The highest peak per sink-input index over the hold time; starts watching when off.
  std::unordered_map<std::uint32_t, float> peaks();
  // The process's later sink-inputs go to the named sink.
  void keep_device(std::uint32_t pid, std::string sink);
  void forget_device(std::uint32_t pid);

  // Whether the watcher has its connection open (for tests).
  bool watching() const;

  struct Live;  // one connection with its monitor streams

  // Called on the connection's loop thread.
  void on_peak(std::uint32_t sink_input, float peak);
  bool peaks_wanted() const;
  std::optional<std::string> rule_for(std::uint32_t pid) const;

 private:
  // The running connection, opened when there is none (none when that fails or another caller
  // is opening it).
  std::shared_ptr<Live> ensure_live();
  void open_peak_streams(const std::shared_ptr<Live>& live);
  void housekeep();

  const WatcherTiming timing_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::shared_ptr<Live> live_;
  bool starting_ = false;
  bool peaks_on_ = false;
  Clock::time_point peaks_until_{};
  PeakHold<std::uint32_t> peaks_;
  std::map<std::uint32_t, std::string> rules_;  // pid -> sink name
  bool stopping_ = false;
  std::thread housekeeper_;
};

}  // namespace vindle::linux_platform
