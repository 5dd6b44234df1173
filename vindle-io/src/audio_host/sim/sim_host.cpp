/*
 * Simulates a sound system from a machine description that a source function returns. Enumerating
 * and building a stream each call that source for the current devices, and a started stream is a
 * thread that calls the engine's callback about every 10 ms. The thread consults the source again
 * as it runs, so a device that leaves the description ends its stream with an error. Capture
 * streams produce a sine at the device's tone level, and samples given to a playback stream go
 * nowhere.
 */
#include "vindle_io/audio_host/sim_host.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <numbers>
#include <thread>
#include <utility>

#include "vindle_io/thread_name.hpp"

namespace vindle_io {

using vindle_core::fail;
using vindle_core::Result;

namespace {

using Clock = std::chrono::steady_clock;

// run() takes its frame count as rate / 100, which is this period: change both together. 48000 Hz
// gives 480 frames.
constexpr auto PERIOD = std::chrono::milliseconds(10);
// How often a running stream reads the machine again (tone level, device still there).
constexpr int PERIODS_PER_LOOK = 10;
// A thread that fell this far behind (a stalled machine) starts afresh rather than bursting.
constexpr auto MAX_LAG = std::chrono::milliseconds(100);

bool listed(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

const std::vector<std::string>& names_of(const SimSoundMachine& machine, Direction direction) {
  return direction == Direction::Capture ? machine.recording_devices : machine.playback_devices;
}

class SimStream : public AudioStream {
 public:
  SimStream(SimSoundSource source, HostDevice device, StreamSpec spec, PlaybackCallback playback,
            CaptureCallback capture, StreamErrorCallback error)
      : source_(std::move(source)),
        device_(std::move(device)),  // its id is its name
        spec_(spec),
        playback_(std::move(playback)),
        capture_(std::move(capture)),
        error_(std::move(error)) {}

  // Joining means that no callback runs once the destructor returns, at the cost of waiting out
  // the current sleep. A callback must not destroy its own stream, as the thread would then join
  // itself.
  ~SimStream() override {
    stopping_ = true;
    if (thread_.joinable()) thread_.join();
  }

  // A repeated start does nothing. That also holds after run() has ended on a removed device,
  // because a finished thread stays joinable until it is joined: such a stream has to be built
  // again.
  Result<void> start() override {
    if (thread_.joinable()) return {};
    thread_ = std::thread([this] { run(); });
    return {};
  }

 private:
  void run() {
    name_this_thread("vindle-sim-audio");
    const std::size_t frames = spec_.rate / 100;
    std::vector<float> buffer(frames * spec_.channels);
    const double step = 2.0 * std::numbers::pi * SimHost::TONE_HZ / spec_.rate;
    double phase = 0.0;
    float peak = 0.0f;
    auto deadline = Clock::now();
    for (int period = 0; !stopping_; ++period) {
      // Period 0 looks too, so the peak is set before the first capture and a device lost between
      // build and start is reported at once. Later changes are noticed after about 100 ms at most.
      if (period % PERIODS_PER_LOOK == 0) {
        const SimSoundMachine machine = source_();
        if (!listed(names_of(machine, device_.direction), device_.id)) {
          // The error arrives on the stream's own thread and is its last callback.
          error_(StreamFailure{"stream failed: the device was removed"});
          return;
        }
        const auto tone = machine.tones.find(device_.id);
        peak = tone == machine.tones.end() ? 0.0f : tone->second;
      }
      if (device_.direction == Direction::Playback) {
        playback_(buffer.data(), buffer.size());
      } else {
        for (std::size_t frame = 0; frame < frames; ++frame) {
          // A silent device still advances the phase, so only the level changes when a tone comes
          // or goes.
          const float sample = peak == 0.0f ? 0.0f : peak * static_cast<float>(std::sin(phase));
          std::fill_n(buffer.begin() + static_cast<std::ptrdiff_t>(frame * spec_.channels), spec_.channels, sample);
          // Wrapping keeps the phase below one turn, so the sine stays precise however long the
          // stream runs.
          phase = std::fmod(phase + step, 2.0 * std::numbers::pi);
        }
        capture_(buffer.data(), buffer.size());
      }
      // The deadline moves by whole periods rather than from now, so lateness does not add up:
      // after a wake-up 3 ms late the next sleep lasts about 7 ms.
      deadline += PERIOD;
      const auto now = Clock::now();
      if (now - deadline > MAX_LAG) deadline = now;
      std::this_thread::sleep_until(deadline);
    }
  }

  SimSoundSource source_;
  const HostDevice device_;
  const StreamSpec spec_;
  PlaybackCallback playback_;
  CaptureCallback capture_;
  StreamErrorCallback error_;
  std::atomic<bool> stopping_ = false;
  std::thread thread_;
};

}  // namespace

SimHost::SimHost(SimSoundSource source) : source_(std::move(source)) {}

Result<std::vector<HostDevice>> SimHost::enumerate() {
  const SimSoundMachine machine = source_();
  std::vector<HostDevice> devices;
  const StreamConfig config{CHANNELS, RATE, "F32"};
  for (const std::string& name : machine.recording_devices) {
    const auto monitor = machine.monitors.find(name);
    // Ids equal names here, so the monitored device's name can serve directly as the id in
    // monitor_of.
    devices.push_back(HostDevice{Direction::Capture, name, name, config,
                                 monitor == machine.monitors.end() ? std::nullopt : std::optional(monitor->second)});
  }
  for (const std::string& name : machine.playback_devices) {
    devices.push_back(HostDevice{Direction::Playback, name, name, config});
  }
  return devices;
}

Result<std::unique_ptr<AudioStream>> SimHost::build_output_stream(const HostDevice& device, StreamSpec spec,
                                                                  PlaybackCallback data, StreamErrorCallback error) {
  // Reads the machine afresh, so a device enumerated earlier but removed since is refused here.
  if (!listed(source_().playback_devices, device.id)) return fail("device not found: " + device.id);
  return std::unique_ptr<AudioStream>(
      std::make_unique<SimStream>(source_, device, spec, std::move(data), nullptr, std::move(error)));
}

Result<std::unique_ptr<AudioStream>> SimHost::build_input_stream(const HostDevice& device, StreamSpec spec,
                                                                 CaptureCallback data, StreamErrorCallback error) {
  if (!listed(source_().recording_devices, device.id)) return fail("device not found: " + device.id);
  return std::unique_ptr<AudioStream>(
      std::make_unique<SimStream>(source_, device, spec, nullptr, std::move(data), std::move(error)));
}

}  // namespace vindle_io
