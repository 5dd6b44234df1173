#pragma once
// A running engine that looks after its devices by itself, as the user would with "Restart
// audio":
// - A device that goes away (unplugged, disabled) leaves its bus or strip silent, the others
//   playing on; when a device of that name is listed again, it is opened again on its slot.
// - When the sound server itself went away (a stream says so, or the server stops answering while
//   devices are away: the session manager takes the devices first when it stops the server), the
//   engine is replaced, once the server answers and lists the devices the engine had open (or a
//   while after it answers), by a new one started from the same preset on the same live mix. What
//   that start goes without is awaited as a device that went away.
// Until then its status says what happened.
//
// The watch runs on a thread of its own ("vindle-recover"), off the audio path: it sleeps until a
// stream reports a failure, and only while a device or the server is away asks the server, a few
// times a second.

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "vindle_core/preset.hpp"
#include "vindle_core/result.hpp"
#include "vindle_io/audio_host.hpp"
#include "vindle_io/engine.hpp"
#include "vindle_io/engine_status.hpp"
#include "vindle_io/shared_mix.hpp"

namespace vindle_io {

// How often a lost server, or a device that went away, is looked for.
inline constexpr std::chrono::milliseconds SERVER_RETRY{250};
// How long a server that is back may take to list the engine's devices before the engine starts
// without those still missing (the session manager sets devices up after the server starts).
inline constexpr std::chrono::seconds DEVICES_GRACE{10};

class RecoveringEngine {
 public:
  // start_engine, watched; its failure as start_engine's.
  static vindle_core::Result<std::unique_ptr<RecoveringEngine>> start(const vindle_core::Preset& preset,
                                                                      std::shared_ptr<SharedMix> mix,
                                                                      std::shared_ptr<AudioHost> host);
  // Ends the watch (waiting for a start or an opening in progress), then releases the engine.
  ~RecoveringEngine();
  RecoveringEngine(const RecoveringEngine&) = delete;
  RecoveringEngine& operator=(const RecoveringEngine&) = delete;

  // The first start's skip sentences.
  const std::vector<std::string>& warnings() const { return warnings_; }
  // The engine's status: error set while audio is interrupted or could not start again, and
  // among the warnings every device that is away.
  EngineStatus status(std::optional<std::string> local_ip, std::string host_name, Instant now) const;

 private:
  RecoveringEngine(const vindle_core::Preset& preset, std::shared_ptr<SharedMix> mix,
                   std::shared_ptr<AudioHost> host, std::unique_ptr<Engine> engine);

  enum class State { Playing, Lost, Restarting, Failed };

  // Takes over a newly started engine: its skip sentences and the devices it went without; call
  // with mutex_ held.
  void adopt(std::unique_ptr<Engine> engine);
  // Hears of the engine's stream failures from now on; call without mutex_ held.
  void listen(Engine& engine);
  void run();
  // What the streams reported: a device that went is closed and awaited, a lost server ends the
  // engine's play. Call without mutex_ held.
  void take_failures();
  // One look at the devices that are away: each that is listed again is opened again; a server
  // that does not answer is lost.
  void look_for_devices();
  // The lost engine replaced by a new one, once the server is back; false when the watch ends first.
  bool start_again();
  // Waits until the server lists the devices the lost engine had open, or the grace after it
  // first answered has passed; false when the watch ends first.
  bool wait_for_server();
  // Waits for the retry interval; false when the watch ends.
  bool pause();
  bool server_answers();
  // Lost: audio stops until the server is back. Call with mutex_ held.
  void lose_server(const std::string& reason);

  const vindle_core::Preset preset_;
  const std::shared_ptr<SharedMix> mix_;
  const std::shared_ptr<AudioHost> host_;
  const std::vector<std::string> warnings_;
  // The devices the first engine had open: every later start awaits them, and a server that is
  // back is waited for until it lists them.
  const std::vector<DeviceSlot> devices_;

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  // All guarded by mutex_. Only the watcher replaces engine_, and only the watcher opens and
  // closes its devices (without the lock: a stream's error callback may wait for it while its
  // stream is released); it is null while it is replaced, and once it could not be.
  std::unique_ptr<Engine> engine_;
  State state_ = State::Playing;
  bool ending_ = false;           // the watch is to end
  bool failures_waiting_ = false;  // a stream reported a failure the watcher has not taken
  // Lost, Failed: what happened.
  std::optional<std::string> error_;
  // The current engine's skip sentences, but for the devices in away_.
  std::vector<std::string> start_warnings_;
  // The current engine's devices without a stream, by their place in its devices: why.
  std::map<std::size_t, std::string> away_;
  std::thread watcher_;
};

}  // namespace vindle_io
