#pragma once
// The seam between the engine and the machine's sound system: list the capture and playback
// devices, and open float32 streams on them whose callbacks run on the sound system's threads.
//
// Backends: PipeWireHost (libpipewire) where PipeWire runs, PulseHost (libpulse) for other
// servers, SimHost (the simulated machine's devices) for the simulation, TestHost (fake devices
// driven by the test) for tests. make_audio_host picks one once, at start-up.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vindle_core/result.hpp"

namespace vindle_io {

enum class Direction : std::uint8_t { Capture, Playback };

// A device's default stream configuration. format is the sample format's name as the engine
// reports it ("F32", "I16", ...); only "F32" can be opened.
struct StreamConfig {
  std::uint16_t channels = 0;
  std::uint32_t rate = 0;
  std::string format;

  bool operator==(const StreamConfig&) const = default;
};

// One enumerated device, as the backend saw it at enumeration time.
struct HostDevice {
  Direction direction = Direction::Playback;
  std::string id;                      // the backend's own key, used to open streams
  std::optional<std::string> name;     // the human name; none when it could not be read
  vindle_core::Result<StreamConfig> config = vindle_core::fail("no configuration");  // or the backend's error text
  // A capture device that records what a playback device plays (a sink's monitor): that
  // playback device's id.
  std::optional<std::string> monitor_of{};
};

// What a stream is opened with: always interleaved 32-bit floats.
struct StreamSpec {
  StreamSpec(std::uint16_t channels_ = 2, std::uint32_t rate_ = 48000, std::string name_ = {}, std::string node_ = {})
      : channels(channels_), rate(rate_), name(std::move(name_)), node(std::move(node_)) {}

  std::uint16_t channels;
  std::uint32_t rate;
  // What the sound server shows the stream as ("Auravindle In 1 (USB Microphone)"); empty: the
  // program's name.
  std::string name;
  // The stream's node name on PipeWire ("auravindle_in_1"), which pw-link and wpctl list;
  // empty: the program's name.
  std::string node;
};

// Data callbacks get interleaved samples, always a whole number of frames (count = frames x
// channels). They run on the backend's thread and must not lock, allocate or block.
using PlaybackCallback = std::function<void(float* samples, std::size_t count)>;
using CaptureCallback = std::function<void(const float* samples, std::size_t count)>;
// Why a running stream failed.
struct StreamFailure {
  std::string description;
  // The connection to the sound server broke (the server ended or restarted): every stream
  // on it failed with this one, whatever its device.
  bool server_lost = false;
};
// Called on the backend's thread when a running stream fails or its device disappears.
using StreamErrorCallback = std::function<void(const StreamFailure& failure)>;

// A built stream. Releasing it stops it; no callback runs once the destructor has returned.
class AudioStream {
 public:
  virtual ~AudioStream() = default;
  virtual vindle_core::Result<void> start() = 0;
  // Returns once a started stream moves audio, it failed, or the server's time for an answer
  // has passed since its start. A server that runs a stream only once it is linked to its
  // device would otherwise have it begin well after the others.
  virtual void wait_until_flowing() {}
};

class AudioHost {
 public:
  virtual ~AudioHost() = default;

  // Every device of both directions, in the sound system's order, or the error text.
  virtual vindle_core::Result<std::vector<HostDevice>> enumerate() = 0;

  virtual vindle_core::Result<std::unique_ptr<AudioStream>> build_output_stream(const HostDevice& device,
                                                                               StreamSpec spec,
                                                                               PlaybackCallback data,
                                                                               StreamErrorCallback error) = 0;
  virtual vindle_core::Result<std::unique_ptr<AudioStream>> build_input_stream(const HostDevice& device,
                                                                              StreamSpec spec,
                                                                              CaptureCallback data,
                                                                              StreamErrorCallback error) = 0;
};

enum class HostKind : std::uint8_t { Sim, Pulse, PipeWire };

// What the choice of backend depends on.
struct HostChoice {
  std::string_view platform;  // AURAVINDLE_PLATFORM
  std::string_view forced;    // AURAVINDLE_AUDIO_HOST: "pipewire" or "pulse" overrides the rest
  bool pulse_server_named = false;  // PULSE_SERVER
  bool pipewire_named = false;      // PIPEWIRE_REMOTE or PIPEWIRE_RUNTIME_DIR
  std::function<bool()> pipewire_runs;  // asked last, only when the rest leaves it open
};

// The simulation (SimHost) when platform is "sim"; else the forced one; else
// PulseHost when only a pulse server is named; else PipeWireHost when a PipeWire server
// answers, PulseHost when not.
HostKind choose_audio_host(const HostChoice& choice);

// The backend for this process as choose_audio_host says, from the environment. The simulation
// here is a machine without devices; the sim platform builds its SimHost over its world instead.
std::shared_ptr<AudioHost> make_audio_host(const char* platform);
// make_audio_host with the AURAVINDLE_PLATFORM environment variable.
std::shared_ptr<AudioHost> make_audio_host_from_environment();

}  // namespace vindle_io
