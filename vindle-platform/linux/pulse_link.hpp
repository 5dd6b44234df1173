#pragma once
// The sound server connection that the system audio seams share for their questions and
// requests: opened on first use and kept, opened anew when the server dropped it. Opening a
// connection takes several round trips to the server, more than a whole listing over an open
// one, so a listing polled twice a second must not pay for it each time.

#include <memory>
#include <mutex>

#include "vindle_core/result.hpp"
#include "vindle_io/audio_host/pulse_connection.hpp"

namespace vindle::linux_platform {

class PulseLink {
 public:
  // Callers lock the connection's loop around each use; several may use it at once.
  vindle_core::Result<std::shared_ptr<vindle_io::pulse::Connection>> connection();

 private:
  std::mutex mutex_;
  std::shared_ptr<vindle_io::pulse::Connection> connection_;
};

}  // namespace vindle::linux_platform
