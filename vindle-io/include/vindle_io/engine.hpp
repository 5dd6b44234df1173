#pragma once
// The running audio engine. start_engine turns a Preset into one: it opens every device the
// preset names (playback streams in bus order, then capture streams in strip order), sets up
// the rings between the device callbacks, the VBAN receivers and the mixer thread, binds the
// VBAN sockets, starts one receiver thread per UDP port, prepares the outgoing streams and
// starts the mixer thread. What cannot be used is skipped with a warning sentence; what makes
// the preset unusable fails the whole start with one sentence, and then nothing it built is
// left running or bound.
//
// There is no paused state: a change of devices, streams or rate means a new engine.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "vindle_core/preset.hpp"
#include "vindle_core/result.hpp"
#include "vindle_io/audio_host.hpp"
#include "vindle_io/device_streams.hpp"
#include "vindle_io/mixer_thread.hpp"
#include "vindle_io/net/heard_streams.hpp"
#include "vindle_io/net/stream_stats.hpp"
#include "vindle_io/shared_mix.hpp"
#include "vindle_io/wake_token.hpp"

namespace vindle_io {

// The rate when neither the preset nor any device chooses one.
inline constexpr std::uint32_t DEFAULT_ENGINE_RATE = 48000;
// The rates a preset may ask for (0 asks for the first device's).
inline constexpr std::uint32_t MIN_SAMPLE_RATE = 8000;
inline constexpr std::uint32_t MAX_SAMPLE_RATE = 192000;

class Engine {
 public:
  Engine();
  // stop, then releases everything else, the device streams last.
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  std::uint32_t rate() const { return rate_; }
  // The skip sentences, in the order they arose.
  const std::vector<std::string>& warnings() const { return warnings_; }
  // Incoming streams in vban_in order, then outgoing streams in vban_out order.
  const std::vector<SharedStreamStats>& stream_stats() const { return stats_; }
  // The streams the receivers have heard on their ports.
  std::vector<HeardStream> heard() const;
  // One per bound VBAN receive port, then the mixer thread last; none once stopped.
  std::size_t thread_count() const { return threads_.size(); }
  // The started playback streams, then the started capture streams.
  std::size_t stream_count() const { return streams_.size(); }
  // The devices whose streams started, as the preset names them.
  const std::vector<std::pair<Direction, std::string>>& opened_devices() const { return opened_devices_; }
  // Told by the device streams when the sound server went away under them.
  const SharedServerLoss& server_loss() const { return server_loss_; }

  // Clears running and waits for every thread, receivers first, the mixer last. The device
  // streams keep running (playback plays silence) until the engine is released. A second call
  // only clears the flag again.
  void stop();

 private:
  // Only set_up_engine and start_mixer fill an engine (engine.cpp).
  friend class EngineBuilder;

  // True from the start; the mixer thread and every receiver thread run while it is.
  std::shared_ptr<std::atomic<bool>> running_;
  std::vector<std::thread> threads_;
  // In bus order, then in strip order.
  std::vector<std::unique_ptr<AudioStream>> streams_;
  std::vector<std::pair<Direction, std::string>> opened_devices_;
  SharedServerLoss server_loss_;
  // What the mixer thread parks on; a stop wakes it.
  SharedMixerWake mixer_wake_;
  std::vector<SharedStreamStats> stats_;
  SharedHeardList heard_;
  std::vector<std::string> warnings_;
  std::uint32_t rate_ = DEFAULT_ENGINE_RATE;
};

// An engine with everything but its mixer thread, and what the mixer thread will be handed.
struct EngineSetup {
  std::unique_ptr<Engine> engine;
  MixerIo mixer_io;
  SharedMixerWake mixer_wake;
};

// Everything start_engine does before it starts the mixer thread: devices, rings, rate, VBAN
// receivers (their threads running) and senders. Kept apart so that what the mixer is handed
// can be checked on its own.
vindle_core::Result<EngineSetup> set_up_engine(const vindle_core::Preset& preset, AudioHost& host);

// Starts the mixer thread of a set-up engine on the live mix and arms the mixer wake.
vindle_core::Result<std::unique_ptr<Engine>> start_mixer(EngineSetup setup, std::shared_ptr<SharedMix> mix);

// A running engine for the preset, rendering the live mix, or the sentence that stopped it.
// The host is used only during the call; the streams it builds live in the engine.
vindle_core::Result<std::unique_ptr<Engine>> start_engine(const vindle_core::Preset& preset,
                                                          std::shared_ptr<SharedMix> mix, AudioHost& host);

}  // namespace vindle_io
