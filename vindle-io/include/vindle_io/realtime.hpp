#pragma once
// Real-time scheduling for the threads on the audio path (the mixer thread, the sound server
// stream loop): a busy machine must not hold them up behind ordinary processes.
//
// The desktop way is RealtimeKit over the system bus, which grants a modest priority to any
// user's thread; where it is not running, the thread asks the kernel for SCHED_FIFO itself,
// which needs the right to (root, CAP_SYS_NICE or an RLIMIT_RTPRIO). A refusal is not an error:
// the thread carries on at normal priority, and the process says so once.

#include <atomic>
#include <functional>
#include <string>
#include <string_view>

#include "vindle_core/result.hpp"

namespace vindle_io {

// The priority asked for: just below a sound server's own (PulseAudio uses 5), so the server
// that feeds and drains the devices still goes first.
inline constexpr int AUDIO_THREAD_PRIORITY = 4;
// The network inputs' receivers, one below: a flood on a port must never hold up the mixer,
// which is the clock of every output.
inline constexpr int NETWORK_INPUT_PRIORITY = AUDIO_THREAD_PRIORITY - 1;

// Makes the calling thread real-time at the priority; failure: why it could not (both ways'
// reasons).
vindle_core::Result<void> make_this_thread_realtime(int priority = AUDIO_THREAD_PRIORITY);

// Says that threads could not be made real-time, the first time only.
class RealtimeRefusalNote {
 public:
  explicit RealtimeRefusalNote(std::function<void(std::string_view line)> say) : say_(std::move(say)) {}
  void refused(std::string_view reason);

 private:
  std::function<void(std::string_view)> say_;
  std::atomic<bool> said_{false};
};

// The process's note: one line on standard error.
RealtimeRefusalNote& process_realtime_note();

// make_this_thread_realtime; a refusal goes to the note. True when granted.
bool ask_for_realtime(RealtimeRefusalNote& note = process_realtime_note(), int priority = AUDIO_THREAD_PRIORITY);

}  // namespace vindle_io
