// The simulated machine's sound devices: what they list, and streams that run by themselves
// with the machine's tone read while they run.

#include <atomic>
#include <chrono>
#include <cmath>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "vindle_io/audio_host/sim_host.hpp"

using namespace vindle_io;

namespace {

// The machine a test changes while streams read it.
class Machine {
 public:
  // The returned function keeps a pointer to this Machine, so the Machine must outlive whatever
  // holds the function; the tests declare it before the host. Each call hands back a copy made
  // under the lock.
  SimSoundSource source() {
    return [this] {
      std::lock_guard hold(mutex_);
      return machine_;
    };
  }
  // Runs fn under the same mutex source() copies under, so a reader gets the machine from before
  // or after the whole edit.
  template <class Fn>
  void change(Fn fn) {
    std::lock_guard hold(mutex_);
    fn(machine_);
  }

 private:
  std::mutex mutex_;
  // The tone is keyed by the capture device's name; its 0.5 is the peak the capture test expects.
  SimSoundMachine machine_{{"Mic (USB)"}, {"Speakers"}, {{"Mic (USB)", 0.5f}}};
};

// What a capture callback saw, collected for the test thread.
struct Heard {
  std::mutex mutex;
  std::vector<float> samples;

  // Polls up to 500 times, 10 ms apart, so about five seconds. Returns a copy of the newest count
  // samples and leaves the buffer as it was; on timeout it records a failure and returns an empty
  // vector.
  std::vector<float> wait_for(std::size_t count) {
    for (int i = 0; i < 500; ++i) {
      {
        std::lock_guard hold(mutex);
        if (samples.size() >= count) return {samples.end() - static_cast<std::ptrdiff_t>(count), samples.end()};
      }
      // Sleeps after the inner scope has released the mutex, so the callback can append meanwhile.
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ADD_FAILURE() << "the stream delivered too few samples";
    return {};
  }
};

// If nothing matches, the test is marked failed but runs on with a default HostDevice.
HostDevice device_named(AudioHost& host, Direction direction, const std::string& name) {
  const auto devices = host.enumerate();
  for (const HostDevice& device : devices.value()) {
    if (device.direction == direction && device.name == name) return device;
  }
  ADD_FAILURE() << name << " not listed";
  return {};
}

float peak_of(const std::vector<float>& samples) {
  float peak = 0.0f;
  // An empty vector gives 0, the same as silence.
  for (float s : samples) peak = std::max(peak, std::fabs(s));
  return peak;
}

}  // namespace

TEST(SimHost, ListsTheMachinesDevicesAsStereo48k) {
  Machine machine;
  SimHost host(machine.source());
  auto devices = host.enumerate();
  ASSERT_TRUE(devices);
  ASSERT_EQ(devices.value().size(), 2u);
  EXPECT_EQ(devices.value()[0].direction, Direction::Capture);
  EXPECT_EQ(devices.value()[0].name, "Mic (USB)");
  EXPECT_EQ(devices.value()[1].direction, Direction::Playback);
  EXPECT_EQ(devices.value()[1].name, "Speakers");
  for (const HostDevice& device : devices.value()) EXPECT_EQ(device.config.value(), (StreamConfig{2, 48000, "F32"}));

  machine.change([](SimSoundMachine& m) { m.playback_devices.clear(); });
  EXPECT_FALSE(host.build_output_stream(HostDevice{Direction::Playback, "Speakers", "Speakers", StreamConfig{}},
                                        {}, [](float*, std::size_t) {}, [](const StreamFailure&) {}));
}

TEST(SimHost, CaptureCarriesTheTonePeakAndFollowsItsChanges) {
  Machine machine;
  SimHost host(machine.source());
  // Declared before the stream, so it is destroyed after it and the callback never writes into a
  // dead buffer.
  Heard heard;
  auto stream = host.build_input_stream(
      device_named(host, Direction::Capture, "Mic (USB)"), {2, 48000},
      [&](const float* samples, std::size_t count) {
        std::lock_guard hold(heard.mutex);
        heard.samples.insert(heard.samples.end(), samples, samples + count);
      },
      [](const StreamFailure& error) { ADD_FAILURE() << error.description; });
  ASSERT_TRUE(stream);
  ASSERT_TRUE(stream.value()->start());

  // 1 kHz at 48 kHz: 48 frames a cycle, both channels alike, the crest at the tone's peak.
  const std::vector<float> tone = heard.wait_for(2 * 4800);
  ASSERT_FALSE(tone.empty());
  EXPECT_NEAR(peak_of(tone), 0.5f, 1e-4f);
  int rising = 0;
  // Starts at the second frame because the crossing check looks one frame back, at i - 2.
  for (std::size_t i = 2; i < tone.size(); i += 2) {
    EXPECT_EQ(tone[i], tone[i + 1]);
    if (tone[i - 2] < 0.0f && tone[i] >= 0.0f) ++rising;
  }
  // 9600 samples are 4800 frames, and 4800 / 48 gives 100 cycles. The window may begin anywhere in
  // a cycle, so a crossing at its edge can be missed.
  EXPECT_NEAR(rising, 100, 1);

  machine.change([](SimSoundMachine& m) { m.tones["Mic (USB)"] = 0.0f; });
  {
    std::lock_guard hold(heard.mutex);
    // Drops what was heard before the change, so the next wait counts from here.
    heard.samples.clear();
  }
  // Within a look at the machine (100 ms) the stream falls silent; wait past two of them.
  heard.wait_for(2 * 48000 / 4);
  // The wait above needs 24000 samples, 250 ms; this takes only the newest 4800, the last 50 ms.
  const std::vector<float> later = heard.wait_for(2 * 2400);
  EXPECT_EQ(peak_of(later), 0.0f);
}

TEST(SimHost, PlaybackIsConsumedUntilTheDeviceGoesAway) {
  Machine machine;
  SimHost host(machine.source());
  std::atomic<std::size_t> taken = 0;
  std::atomic<int> errors = 0;
  std::string error_text;
  auto stream = host.build_output_stream(
      device_named(host, Direction::Playback, "Speakers"), {2, 48000},
      [&](float* samples, std::size_t count) {
        std::fill_n(samples, count, 0.25f);
        taken += count;
      },
      [&](const StreamFailure& failure) {
        // The text is a plain string, so it is written before the atomic count goes up; the test
        // reads it after seeing that count.
        error_text = failure.description;
        ++errors;
      });
  ASSERT_TRUE(stream);
  ASSERT_TRUE(stream.value()->start());
  // 2 * 960 samples are 960 stereo frames, 20 ms at 48 kHz.
  for (int i = 0; i < 500 && taken < 2 * 960; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_GE(taken, 2u * 960u);

  machine.change([](SimSoundMachine& m) { m.playback_devices.clear(); });
  for (int i = 0; i < 500 && errors == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(errors, 1);
  EXPECT_EQ(error_text, "stream failed: the device was removed");

  // Once released, no callback runs.
  stream.value().reset();
  // Read after the release, so a callback still running would show up as a higher count 30 ms
  // later.
  const std::size_t after = taken;
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_EQ(taken, after);
}
