// The sound server backends against the private test server (scripts/pulse-test-server.sh or
// scripts/pipewire-test-server.sh): device lists with human names, a tone played through the
// playback callback into a null sink and recorded back from its monitor, and a device that
// disappears while its stream runs. PulseHost runs on either server, PipeWireHost on PipeWire.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <numbers>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "eventually.hpp"
#include "vindle_io/audio_host/pipewire_host.hpp"
#include "vindle_io/audio_host/pulse_host.hpp"
#include "vindle_io/device_streams.hpp"
#include "vindle_io/devices.hpp"

using namespace std::chrono_literals;
using namespace vindle_io;
using vindle_test::eventually;

namespace {

constexpr std::uint32_t ENGINE_RATE = 48000;

// The backends under test, each on the servers it speaks to.
enum class Backend { Pulse, PipeWire };

std::string backend_name(Backend backend) { return backend == Backend::Pulse ? "Pulse" : "PipeWire"; }
void PrintTo(Backend backend, std::ostream* out) { *out << backend_name(backend); }

class SoundServerHost : public ::testing::Test {
 protected:
  void open(Backend backend) {
    if (!std::getenv("PULSE_SERVER")) {
      GTEST_SKIP() << "PULSE_SERVER is not set: start the test server with scripts/pulse-test-server.sh start";
    }
    if (backend == Backend::PipeWire) {
      if (!std::getenv("PIPEWIRE_RUNTIME_DIR") || !pipewire_runs()) {
        GTEST_SKIP() << "no PipeWire server: start the test server with scripts/pipewire-test-server.sh start";
      }
      owned_ = std::make_unique<PipeWireHost>();
    } else {
      owned_ = std::make_unique<PulseHost>();
    }
  }

  HostDevice find(Direction direction, const std::string& name) {
    auto found = find_device(host(), direction, name);
    EXPECT_TRUE(found) << found.error();
    return found ? found.value() : HostDevice{};
  }

  AudioHost& host() { return *owned_; }

 private:
  std::unique_ptr<AudioHost> owned_;
};

class SoundServerHostTest : public SoundServerHost, public ::testing::WithParamInterface<Backend> {
 protected:
  void SetUp() override { open(GetParam()); }
};

const auto BACKENDS = ::testing::Values(Backend::Pulse, Backend::PipeWire);

// The command's output without its final line break.
std::string run(const std::string& command) {
  std::string output = vindle_test::command_output(command);
  while (!output.empty() && (output.back() == '\n' || output.back() == ' ')) output.pop_back();
  return output;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0.0 : values[values.size() / 2];
}

// Level and pitch of one recorded channel, robust against a short dropout on a loaded machine:
// the median RMS over 10 ms pieces and the median period between rising zero crossings.
struct ToneMeasure {
  double rms;
  double frequency;
};

ToneMeasure measure(const std::vector<float>& channel, double rate) {
  const std::size_t piece = static_cast<std::size_t>(rate / 100);
  std::vector<double> levels;
  for (std::size_t start = 0; start + piece <= channel.size(); start += piece) {
    double sum = 0;
    for (std::size_t i = start; i < start + piece; ++i) sum += double{channel[i]} * channel[i];
    levels.push_back(std::sqrt(sum / static_cast<double>(piece)));
  }
  std::vector<double> periods;
  double last_crossing = -1;
  for (std::size_t i = 1; i < channel.size(); ++i) {
    if (channel[i - 1] < 0 && channel[i] >= 0) {
      const double crossing = static_cast<double>(i - 1) + channel[i - 1] / (channel[i - 1] - channel[i]);
      if (last_crossing >= 0) periods.push_back(crossing - last_crossing);
      last_crossing = crossing;
    }
  }
  const double period = median(periods);
  return {median(levels), period > 0 ? rate / period : 0.0};
}

}  // namespace

TEST_P(SoundServerHostTest, ListsNullSinksAndTheirMonitorsByDescription) {
  auto lists = list_devices(host());
  ASSERT_TRUE(lists) << lists.error();
  const auto has = [](const std::vector<std::string>& names, const char* name) {
    return std::find(names.begin(), names.end(), name) != names.end();
  };
  for (const char* sink : {"Studio Speakers", "Speakers (Loop Cable 1)", "Headphones (USB Headset)"}) {
    EXPECT_TRUE(has(lists.value().outputs, sink)) << sink;
    EXPECT_TRUE(has(lists.value().inputs, (std::string("Monitor of ") + sink).c_str())) << sink;
  }
  // Each monitor says which output it records, whatever its description says.
  const std::vector<DevicePair> monitors{
      {"Studio Speakers", "Studio Speakers", "Monitor of Studio Speakers"},
      {"Loop Cable 1", "Speakers (Loop Cable 1)", "Monitor of Speakers (Loop Cable 1)"},
      {"USB Headset", "Headphones (USB Headset)", "Monitor of Headphones (USB Headset)"}};
  EXPECT_EQ(lists.value().monitors, monitors) << vindle_core::to_json_text(lists.value().monitors);
  // The cable's monitor is its capture end: same label, same key.
  const std::vector<DevicePair> pairs = cable_pairs(lists.value());
  ASSERT_EQ(pairs.size(), 1u) << vindle_core::to_json_text(pairs);
  EXPECT_EQ(pairs[0], (DevicePair{"Loop Cable 1", "Speakers (Loop Cable 1)", "Monitor of Speakers (Loop Cable 1)"}));

  const HostDevice cable = find(Direction::Playback, "Speakers (Loop Cable 1)");
  auto config = usable_stream_config(cable);
  ASSERT_TRUE(config) << config.error();
  EXPECT_EQ(config.value(), (StreamConfig{2, 44100, "F32"}));
  const HostDevice monitor = find(Direction::Capture, "Monitor of Studio Speakers");
  EXPECT_EQ(usable_stream_config(monitor).value(), (StreamConfig{2, 48000, "F32"}));
}

TEST_P(SoundServerHostTest, AMissingDeviceFailsToOpenAsNotConnected) {
  // A sink, a source and a monitor that are not there.
  for (const auto& [direction, id] : {std::pair{Direction::Playback, "no_such_sink"},
                                      std::pair{Direction::Capture, "no_such_source"},
                                      std::pair{Direction::Capture, "no_such_sink.monitor"}}) {
    HostDevice gone;
    gone.direction = direction;
    gone.id = id;
    auto stream = direction == Direction::Playback
                      ? host().build_output_stream(gone, {2, 48000}, [](float*, std::size_t) {}, nullptr)
                      : host().build_input_stream(gone, {2, 48000}, [](const float*, std::size_t) {}, nullptr);
    ASSERT_FALSE(stream) << id;
    EXPECT_EQ(device_skip_reason("Gone", stream.error()), "Gone was skipped: it is not connected.") << stream.error();
  }
}

// A 1 kHz tone at half scale goes out through on_playback at the engine rate, into a null
// sink at its own rate, and comes back from the sink's monitor through on_capture. Drift
// correction stays off: nothing drains the strip ring here, so it would raise the pitch 0.5 %.
// The sink is a std::string so that ctest's name for each case carries the name itself, not its
// address, which moves with every build and every discovery run.
class ToneRoundTrip : public SoundServerHost, public ::testing::WithParamInterface<std::tuple<Backend, std::string>> {
 protected:
  void SetUp() override { open(std::get<0>(GetParam())); }
};

TEST_P(ToneRoundTrip, ComesBackAtTheSameLevelAndPitch) {
  const std::string sink = std::get<1>(GetParam());
  const HostDevice out_device = find(Direction::Playback, sink);
  const HostDevice in_device = find(Direction::Capture, "Monitor of " + sink);
  const StreamConfig out_config = usable_stream_config(out_device).value();
  const StreamConfig in_config = usable_stream_config(in_device).value();

  // Three seconds of tone waiting in the bus ring, room for four in the strip ring.
  constexpr double amplitude = 0.5;
  constexpr double frequency = 1000.0;
  auto [bus_producer, bus_consumer] = make_ring(4 * ENGINE_RATE * 3);
  std::vector<float> tone;
  for (std::uint32_t i = 0; i < ENGINE_RATE * 3; ++i) {
    const auto value =
        static_cast<float>(amplitude * std::sin(2 * std::numbers::pi * frequency * i / ENGINE_RATE));
    tone.insert(tone.end(), {value, value, 0.0f, 0.0f});
  }
  ASSERT_EQ(bus_producer.write(tone.data(), tone.size()), tone.size());
  auto [strip_producer, strip_consumer] = make_ring(2 * ENGINE_RATE * 4);

  // The largest buffer either callback saw: about 20 ms is asked for, never seconds.
  auto largest_frames = std::make_shared<std::atomic<std::size_t>>(0);
  const auto note_size = [largest_frames](std::size_t frames) {
    std::size_t seen = largest_frames->load();
    while (frames > seen && !largest_frames->compare_exchange_weak(seen, frames)) {
    }
  };
  PlaybackCallback play = [note_size, channels = out_config.channels,
                           inner = playback_callback(PlaybackState{
                               out_config.channels, bus_consumer, nullptr,
                               new_out_resampler(ENGINE_RATE, out_config.rate, false)})](float* samples,
                                                                                         std::size_t count) {
    note_size(count / channels);
    inner(samples, count);
  };
  CaptureCallback record = [note_size, channels = in_config.channels,
                            inner = capture_callback(CaptureState{in_config.channels, strip_producer, nullptr,
                                                                  new_in_resampler(ENGINE_RATE, in_config.rate,
                                                                                   false)})](const float* samples,
                                                                                            std::size_t count) {
    note_size(count / channels);
    inner(samples, count);
  };
  auto errors = std::make_shared<std::atomic<int>>(0);
  auto playback = host().build_output_stream(out_device, {out_config.channels, out_config.rate}, play,
                                           [errors](const StreamFailure&) { ++*errors; });
  ASSERT_TRUE(playback) << playback.error();
  auto capture = host().build_input_stream(in_device, {in_config.channels, in_config.rate}, record,
                                         [errors](const StreamFailure&) { ++*errors; });
  ASSERT_TRUE(capture) << capture.error();
  ASSERT_TRUE(playback.value()->start());
  ASSERT_TRUE(capture.value()->start());

  // An idle null sink renders in blocks of up to 2 s, so the tone may take that long to start.
  const std::size_t wanted = 2 * ENGINE_RATE * 2;  // two seconds recorded
  ASSERT_TRUE(eventually([&] { return strip_consumer.fill() >= wanted; })) << strip_consumer.fill();
  playback.value().reset();
  capture.value().reset();
  EXPECT_EQ(errors->load(), 0);

  std::vector<float> recorded(strip_consumer.fill());
  strip_consumer.read(recorded.data(), recorded.size());
  // Skip the silence before the tone arrives and 100 ms of settling, then look at one second.
  std::size_t first = 0;
  while (first < recorded.size() && std::abs(recorded[first]) < 0.05f) first += 2;
  first += 2 * ENGINE_RATE / 10;
  ASSERT_LE(first + 2 * ENGINE_RATE, recorded.size()) << "the tone never arrived";
  std::vector<float> left, right;
  for (std::size_t i = first; i < first + 2 * ENGINE_RATE; i += 2) {
    left.push_back(recorded[i]);
    right.push_back(recorded[i + 1]);
  }
  for (const auto& channel : {left, right}) {
    const ToneMeasure heard = measure(channel, ENGINE_RATE);
    EXPECT_NEAR(20 * std::log10(heard.rms / (amplitude / std::sqrt(2.0))), 0.0, 0.5) << "rms " << heard.rms;
    EXPECT_NEAR(heard.frequency, frequency, 2.0);
  }
  const std::size_t largest = largest_frames->load();
  EXPECT_GT(largest, 0u);
  EXPECT_LE(largest, ENGINE_RATE / 10) << "callback buffers of " << largest << " frames";
  std::printf("largest callback buffer on %s: %zu frames\n", sink.c_str(), largest);
}

INSTANTIATE_TEST_SUITE_P(Sinks, ToneRoundTrip,
                         ::testing::Combine(BACKENDS, ::testing::Values(std::string("Studio Speakers"),
                                                                         std::string("Speakers (Loop Cable 1)"))),
                         [](const auto& info) {
                           return backend_name(std::get<0>(info.param)) +
                                  (std::get<1>(info.param) == "Studio Speakers" ? "At48000" : "At44100");
                         });

TEST_P(SoundServerHostTest, ADeviceThatDisappearsReportsAnErrorAndOthersPlayOn) {
  const std::string module =
      run("pactl load-module module-null-sink sink_name=vanishing sink_properties=device.description=Vanishing");
  ASSERT_FALSE(module.empty()) << "pactl could not add a sink";
  const HostDevice vanishing = find(Direction::Playback, "Vanishing");
  const HostDevice vanishing_monitor = find(Direction::Capture, "Monitor of Vanishing");
  const HostDevice staying = find(Direction::Playback, "Headphones (USB Headset)");

  struct Reports {
    std::mutex mutex;
    std::vector<std::string> lines;
  };
  auto reports = std::make_shared<Reports>();
  const auto report = [reports](const char* which) {
    return [reports, which](const StreamFailure& failure) {
      std::lock_guard hold(reports->mutex);
      // A device gone is not the server gone: the engine must not start again over it.
      reports->lines.push_back(std::string(which) + ": " + failure.description +
                               (failure.server_lost ? " (server lost)" : ""));
    };
  };
  auto calls = std::make_shared<std::atomic<std::size_t>>(0);
  const auto silence = [calls](float* samples, std::size_t count) {
    std::fill(samples, samples + count, 0.0f);
    ++*calls;
  };
  auto out = host().build_output_stream(vanishing, {2, 48000}, silence, report("output"));
  auto in = host().build_input_stream(vanishing_monitor, {2, 48000}, [](const float*, std::size_t) {}, report("input"));
  auto other = host().build_output_stream(staying, {2, 48000}, silence, report("other"));
  ASSERT_TRUE(out && in && other);
  ASSERT_TRUE(out.value()->start() && in.value()->start() && other.value()->start());

  run("pactl unload-module " + module);
  ASSERT_TRUE(eventually([&] {
    std::lock_guard hold(reports->mutex);
    return reports->lines.size() >= 2;
  }));
  const std::size_t before = calls->load();
  EXPECT_TRUE(eventually([&] { return calls->load() > before + 5; })) << "the other device stopped";
  std::lock_guard hold(reports->mutex);
  std::sort(reports->lines.begin(), reports->lines.end());
  ASSERT_EQ(reports->lines.size(), 2u);
  EXPECT_EQ(reports->lines[0], "input: stream failed: device removed or disabled (Entity killed)");
  EXPECT_EQ(reports->lines[1], "output: stream failed: device removed or disabled (Entity killed)");
}

INSTANTIATE_TEST_SUITE_P(Backends, SoundServerHostTest, BACKENDS,
                         [](const auto& info) { return backend_name(info.param); });
