#pragma once
// A running engine that starts again by itself when the sound server it plays on went away
// and came back (the server crashed, or the user restarted it): once the server answers and
// lists the devices the engine had open (or a while after it answers), the engine is replaced
// by a new one started from the same preset on the same live mix, as a restart by the user
// would. Until then its status says what happened.
//
// The watch runs on a thread of its own ("vindle-recover"), off the audio path: it sleeps
// until a stream reports the loss, and only then asks the server, a few times a second.

#include <chrono>
#include <condition_variable>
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

// How often a lost server is asked whether it is back.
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
  // Ends the watch (waiting for a start in progress), then releases the engine.
  ~RecoveringEngine();
  RecoveringEngine(const RecoveringEngine&) = delete;
  RecoveringEngine& operator=(const RecoveringEngine&) = delete;

  // The first start's skip sentences.
  const std::vector<std::string>& warnings() const { return warnings_; }
  // The engine's status with error set while audio is interrupted or could not start again.
  EngineStatus status(std::optional<std::string> local_ip, std::string host_name, Instant now) const;

 private:
  RecoveringEngine(const vindle_core::Preset& preset, std::shared_ptr<SharedMix> mix,
                   std::shared_ptr<AudioHost> host, std::unique_ptr<Engine> engine);

  enum class State { Playing, Lost, Restarting, Failed };

  // Listens for the engine's loss of the server; call without mutex_ held.
  void watch(Engine& engine);
  void run();
  // Waits until the server lists the devices the lost engine had open, or the grace after it
  // first answered has passed; false when the watch ends first.
  bool wait_for_server(const std::vector<std::pair<Direction, std::string>>& devices);
  // Waits for the retry interval; false when the watch ends.
  bool pause();
  bool server_answers();

  const vindle_core::Preset preset_;
  const std::shared_ptr<SharedMix> mix_;
  const std::shared_ptr<AudioHost> host_;
  const std::vector<std::string> warnings_;

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  // The devices the first engine had open: a server that is back is waited for until it lists them.
  std::vector<std::pair<Direction, std::string>> devices_;
  // All guarded by mutex_. Only the watcher replaces engine_; it is null while it is replaced,
  // and once it could not be.
  std::unique_ptr<Engine> engine_;
  State state_ = State::Playing;
  bool ending_ = false;  // the watch is to end
  // Lost, Failed: what happened.
  std::optional<std::string> error_;
  std::thread watcher_;
};

}  // namespace vindle_io
