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
#include <optional>
#include <span>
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

// A slot of the preset and the device it names: a bus's playback device or a strip's capture
// device.
struct DeviceSlot {
  Direction direction = Direction::Playback;
  std::size_t slot = 0;  // the bus or the strip
  std::string name;      // as the preset names it

  bool operator==(const DeviceSlot&) const = default;
};

// A device the engine keeps for one slot: the stream on it while it plays, and what each stream
// on it is handed, which outlives the stream (the callback's end of the slot's ring and its
// resampler), so that the device can be opened again on the same ring.
struct EngineDevice {
  DeviceSlot slot;
  std::unique_ptr<AudioStream> stream;      // none while the device is away
  std::shared_ptr<PlaybackState> playback;  // a bus's
  std::shared_ptr<CaptureState> capture;    // a strip's
  // An awaited device the start went without: the start's warning about it.
  std::optional<std::string> skipped;
};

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
  // The device streams running: the playback streams, then the capture streams.
  std::size_t stream_count() const;
  // The devices whose streams run, as the preset names them.
  std::vector<DeviceSlot> opened_devices() const;
  // The devices the engine keeps a slot for: those whose streams started, playback in bus order
  // then capture in strip order, then the awaited ones the start went without.
  const std::vector<EngineDevice>& devices() const { return devices_; }
  // What the device streams report when they fail, naming each device by its place in devices().
  const SharedStreamFailures& stream_failures() const { return failures_; }

  // Clears running and waits for every thread, receivers first, the mixer last. The device
  // streams keep running (playback plays silence) until the engine is released. A second call
  // only clears the flag again.
  void stop();

  // Marks the device's slot lost at once: its meters read nothing, and the mixer, woken, waits for
  // it no more. On any thread, a stream's error callback's among them.
  void mark_device_lost(std::size_t index);

  // For the one watcher of the engine, off the audio path and never from a stream's callback.
  // Releases the device's stream (its callbacks end): the slot reads nothing on the meters and
  // the mixer waits for it no more, until the device is opened again.
  void close_device(std::size_t index);
  // Opens the device again, closed first, as the host lists it now: on the slot's ring, at the
  // device's present rate and channels. The failure is the host's text.
  vindle_core::Result<void> reopen_device(std::size_t index, AudioHost& host, const HostDevice& listed);

 private:
  // Only set_up_engine and start_mixer fill an engine (engine.cpp).
  friend class EngineBuilder;

  // Tells the meters and the mixer whether the slot has its device.
  void mark_lost(const DeviceSlot& slot, bool lost);

  // True from the start; the mixer thread and every receiver thread run while it is.
  std::shared_ptr<std::atomic<bool>> running_;
  std::vector<std::thread> threads_;
  std::vector<EngineDevice> devices_;
  SharedStreamFailures failures_;
  // What the mixer thread parks on; a stop wakes it.
  SharedMixerWake mixer_wake_;
  // The live mix the mixer renders, where lost devices are marked; none before the mixer starts.
  std::shared_ptr<SharedMix> mix_;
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
// can be checked on its own. An awaited device that cannot be used is skipped with its warning
// as any other, yet keeps its slot (ring and callback state) without a stream.
vindle_core::Result<EngineSetup> set_up_engine(const vindle_core::Preset& preset, AudioHost& host,
                                               std::span<const DeviceSlot> awaited = {});

// Starts the mixer thread of a set-up engine on the live mix and arms the mixer wake; the slots
// kept without a stream are marked lost on the mix first.
vindle_core::Result<std::unique_ptr<Engine>> start_mixer(EngineSetup setup, std::shared_ptr<SharedMix> mix);

// A running engine for the preset, rendering the live mix, or the sentence that stopped it.
// The host is used only during the call; the streams it builds live in the engine.
vindle_core::Result<std::unique_ptr<Engine>> start_engine(const vindle_core::Preset& preset,
                                                          std::shared_ptr<SharedMix> mix, AudioHost& host,
                                                          std::span<const DeviceSlot> awaited = {});

}  // namespace vindle_io
