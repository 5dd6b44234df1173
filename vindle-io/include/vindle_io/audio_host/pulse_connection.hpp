#pragma once
// One connection to the sound server with its own threaded main loop: the loop's thread runs
// every libpulse callback of this connection, so each stream gets a thread of its own.

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include <pulse/context.h>
#include <pulse/thread-mainloop.h>

#include "vindle_core/result.hpp"

namespace vindle_io::pulse {

// How long any one request to the server may take before it counts as failed.
inline constexpr std::chrono::milliseconds SERVER_TIMEOUT{5000};

// The sentence for a libpulse error code, worded so that the device layer's explanations
// ("not found", "in use") recognise the cases they are about.
std::string error_text(int error);

class Connection {
 public:
  // Connects to the server named by PULSE_SERVER, or the user's own; never spawns one.
  static vindle_core::Result<std::unique_ptr<Connection>> open(const char* thread_name);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  pa_threaded_mainloop* loop() const { return loop_; }
  pa_context* context() const { return context_; }
  // Whether the context is still connected (or connecting) to the server.
  bool usable() const;
  // error_text of the context's last error.
  std::string last_error() const;
  // Whether the server is PipeWire's pulse server ("PulseAudio (on PipeWire 0.3.65)").
  bool on_pipewire() const { return on_pipewire_; }

  // Call with the loop locked: waits until done() holds (true) or time passes (false).
  // Callbacks that change what done() looks at must signal the loop.
  bool wait_until(const std::function<bool()>& done, std::chrono::nanoseconds time = SERVER_TIMEOUT);

  class Lock {
   public:
    explicit Lock(const Connection& connection) : loop_(connection.loop_) { pa_threaded_mainloop_lock(loop_); }
    ~Lock() { pa_threaded_mainloop_unlock(loop_); }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

   private:
    pa_threaded_mainloop* loop_;
  };

 private:
  Connection() = default;

  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
  bool running_ = false;
  bool on_pipewire_ = false;
};

}  // namespace vindle_io::pulse
