// Running engines on fake devices driven from other threads, as a sound server drives real ones:
// sound from a capture device reaches a playback device through the mixer thread, and the
// meters, taken all the while from another thread, never lose a level or show a torn one.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "eventually.hpp"
#include "fake_device.hpp"
#include "vindle_io/audio_host/test_host.hpp"
#include "vindle_io/engine.hpp"
#include "vindle_io/engine_status.hpp"

using namespace std::chrono_literals;
using namespace vindle_io;
using vindle_test::eventually;
using vindle_test::fake;

TEST(RunningEngine, CaptureReachesPlaybackThroughTheMixer) {
  TestHost host;
  host.add_device(fake(Direction::Capture, "Mic"));
  host.add_device(fake(Direction::Playback, "Speakers"));
  vindle_core::Preset preset;
  preset.inputs[0] = "Mic";
  preset.outputs[0] = "Speakers";
  preset.graph.strips[0].routes[0] = true;
  preset.graph.strips[0].gain = 0.5f;
  auto engine = start_engine(preset, new_shared_mix(preset.graph), host);
  ASSERT_TRUE(engine.ok()) << engine.error();
  TestStream& mic = *host.stream_on("Mic");
  TestStream& speakers = *host.stream_on("Speakers");

  // A device thread: 10 ms buffers in and out at about real time, as long as the test looks.
  std::atomic<bool> running{true};
  std::atomic<float> last_played{0.0f};
  std::thread device([&] {
    const std::vector<float> input(2 * 480, 0.8f);
    while (running) {
      mic.push(input);
      const std::vector<float> output = speakers.pull(480);
      last_played = output.back();
      std::this_thread::sleep_for(10ms);
    }
  });
  const bool heard = eventually([&] { return last_played == 0.4f; });
  running = false;
  device.join();
  EXPECT_TRUE(heard) << last_played;
}

TEST(RunningEngine, MetersTakenConcurrentlyNeverLoseOrTearALevel) {
  // One capture device, the first stream started: no drift correction, so every level passes
  // through exactly, two frames late, and each 256-frame block peaks at one known level.
  TestHost host;
  host.add_device(fake(Direction::Capture, "Mic"));
  vindle_core::Preset preset;
  preset.inputs[0] = "Mic";
  preset.graph.strips[0].routes[0] = true;
  auto mix = new_shared_mix(preset.graph);
  auto engine = start_engine(preset, mix, host);
  ASSERT_TRUE(engine.ok()) << engine.error();
  TestStream& mic = *host.stream_on("Mic");

  constexpr int LEVELS = 200;
  const auto level = [](int k) { return static_cast<float>(k + 1) / LEVELS; };
  std::set<float> known{0.0f};
  for (int k = 0; k < LEVELS; ++k) known.insert(level(k));

  std::atomic<bool> feeding{true};
  std::thread device([&] {
    for (int k = 0; k < LEVELS; ++k) {
      mic.push(std::vector<float>(2 * 256, level(k)));
      // A little faster than real time (a block is 5.3 ms): the mix keeps to real time, and
      // the strip ring holds what waits.
      std::this_thread::sleep_for(4ms);
    }
    feeding = false;
  });
  float strip_max = 0.0f;
  float bus_max = 0.0f;
  std::size_t takes = 0;
  std::size_t unknown = 0;
  const bool last_seen = eventually([&] {
    const Meters meters = take_meters(*mix);
    ++takes;
    if (!known.contains(meters.strips[0])) ++unknown;
    strip_max = std::max(strip_max, meters.strips[0]);
    bus_max = std::max(bus_max, meters.buses[0]);
    return !feeding && strip_max == level(LEVELS - 1);
  });
  device.join();
  // The last block's bus level may land after the take that saw its strip level.
  engine.value()->stop();
  bus_max = std::max(bus_max, take_meters(*mix).buses[0]);
  EXPECT_TRUE(last_seen) << strip_max;
  EXPECT_EQ(unknown, 0u);
  EXPECT_GT(takes, 10u);
  EXPECT_NEAR(bus_max, 1.0f, 1e-4f);
}
