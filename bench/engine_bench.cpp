// Measures a running engine on the sound server (the private test server of
// scripts/pulse-test-server.sh or scripts/pipewire-test-server.sh: eval "$(scripts/...-test-server.sh
// start)" first), through the device host the program picks there.
//
//   vindle-engine-bench latency [clicks [settle-seconds [engine|none]]]
//       In 1 = "Monitor of Studio Speakers" routed to A1 = "Headphones (USB Headset)". Clicks are
//       played into Studio Speakers; each is timed where it enters the engine (the monitor of
//       Studio Speakers) and where it comes out (the monitor of the headphones), and from the
//       moment it was written. A monitor hands over what its device plays from the cycle on
//       (the cycle's buffer starts as the callback runs), so a click's time is the callback's
//       time and its place in the buffer, the same estimate at both ends whatever each device's
//       cycle. With "none" no engine runs: something else (the engine in a process of its own,
//       or the server's module-loopback, started by the caller) carries the clicks, timed the
//       same way. bench/engine_bench.py runs both side by side, with PIPEWIRE_LATENCY set so
//       that the probes never shorten a device's cycle.
//   vindle-engine-bench cpu [seconds]
//       The same two devices with the default graph and a tone playing in; the process's CPU
//       time (getrusage: the mixer thread and the sound server client's threads) over the
//       interval, as a share of one core, and the mixer thread's own share.
//
// Idle null sinks start slowly, so both measure only after the engine has run for a while.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include "bench_engine.hpp"
#include "vindle_io/audio_host.hpp"
#include "vindle_io/devices.hpp"
#include "vindle_io/engine.hpp"

using namespace vindle_io;
using namespace vindle_bench;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::uint32_t RATE = 48000;  // both sinks'
constexpr float CLICK_LEVEL = 0.8f;
constexpr std::size_t CLICK_FRAMES = 48;  // 1 ms
constexpr float DETECT_LEVEL = 0.3f;
constexpr auto CLICK_SPACING = 300ms;

double ms_between(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

HostDevice device(AudioHost& host, Direction direction, const std::string& name) {
  auto found = find_device(host, direction, name);
  if (!found) give_up(found.error() + " (is the test sound server running and PULSE_SERVER set?)");
  return found.value();
}

std::unique_ptr<AudioStream> started(vindle_core::Result<std::unique_ptr<AudioStream>> stream) {
  if (!stream) give_up(stream.error());
  if (auto run = stream.value()->start(); !run) give_up(run.error());
  return std::move(stream).value();
}

// Times at which clicks passed one capture stream.
class ClickListener {
 public:
  CaptureCallback callback() {
    return [this](const float* samples, std::size_t count) { take(samples, count / 2); };
  }
  std::vector<Clock::time_point> clicks() {
    std::lock_guard hold(mutex_);
    return clicks_;
  }

 private:
  void take(const float* samples, std::size_t frames) {
    const auto now = Clock::now();
    for (std::size_t f = 0; f < frames; ++f) {
      const bool loud = std::fabs(samples[2 * f]) > DETECT_LEVEL;
      if (loud && quiet_frames_ > RATE / 20) {
        const auto ahead = std::chrono::duration<double>(static_cast<double>(f) / RATE);
        std::lock_guard hold(mutex_);
        clicks_.push_back(now + std::chrono::duration_cast<Clock::duration>(ahead));
      }
      quiet_frames_ = loud ? 0 : quiet_frames_ + 1;
    }
  }

  std::mutex mutex_;
  std::vector<Clock::time_point> clicks_;
  std::size_t quiet_frames_ = 0;
};

// Plays silence with a click whenever one is asked for, noting when each was written.
class ClickPlayer {
 public:
  PlaybackCallback callback() {
    return [this](float* samples, std::size_t count) { fill(samples, count / 2); };
  }
  void click() { wanted_.fetch_add(1); }
  std::vector<Clock::time_point> written() {
    std::lock_guard hold(mutex_);
    return written_;
  }

 private:
  void fill(float* samples, std::size_t frames) {
    const auto now = Clock::now();
    for (std::size_t f = 0; f < frames; ++f) {
      if (left_ == 0 && wanted_.load() > 0) {
        wanted_.fetch_sub(1);
        left_ = CLICK_FRAMES;
        const auto ahead = std::chrono::duration<double>(static_cast<double>(f) / RATE);
        std::lock_guard hold(mutex_);
        written_.push_back(now + std::chrono::duration_cast<Clock::duration>(ahead));
      }
      const float value = left_ > 0 ? CLICK_LEVEL : 0.0f;
      left_ -= left_ > 0 ? 1 : 0;
      samples[2 * f] = value;
      samples[2 * f + 1] = value;
    }
  }

  std::atomic<int> wanted_{0};
  std::size_t left_ = 0;
  std::mutex mutex_;
  std::vector<Clock::time_point> written_;
};

struct Spread {
  double median, low, high;
};

Spread spread(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return {values[values.size() / 2], values.front(), values.back()};
}

int latency(int clicks, std::chrono::seconds settle, bool through_engine) {
  // The host the program picks (the native one on PipeWire). The probes on a connection of their
  // own, so that their callbacks do not share the engine's stream thread.
  const auto probe_host = make_audio_host_from_environment();
  const auto engine_host = make_audio_host_from_environment();
  AudioHost& host = *probe_host;
  ClickPlayer player;
  ClickListener engine_in;
  ClickListener engine_out;
  const auto out_stream = started(host.build_output_stream(device(host, Direction::Playback, SOURCE_SINK), {2, RATE},
                                                           player.callback(), nullptr));
  const auto in_probe = started(host.build_input_stream(
      device(host, Direction::Capture, std::string("Monitor of ") + SOURCE_SINK), {2, RATE}, engine_in.callback(),
      nullptr));
  const auto out_probe = started(host.build_input_stream(
      device(host, Direction::Capture, std::string("Monitor of ") + OUTPUT_SINK), {2, RATE}, engine_out.callback(),
      nullptr));
  const auto engine = through_engine ? start_bench_engine(*engine_host) : nullptr;
  std::this_thread::sleep_for(settle);  // idle sinks wake up, rings settle at their targets

  for (int k = 0; k < clicks; ++k) {
    player.click();
    std::this_thread::sleep_for(CLICK_SPACING);
  }
  std::this_thread::sleep_for(500ms);
  const auto written = player.written();
  const auto in = engine_in.clicks();
  const auto out = engine_out.clicks();
  // Each click written is looked for at both ends before the next one is written; a click the
  // probes missed (a busy machine can make the server drop one before it reaches the first
  // monitor) is counted and left out.
  std::vector<double> through, total;
  const auto first_in = [](const std::vector<Clock::time_point>& times, Clock::time_point from,
                           Clock::time_point to) -> const Clock::time_point* {
    const auto found = std::lower_bound(times.begin(), times.end(), from);
    return found != times.end() && *found < to ? &*found : nullptr;
  };
  for (std::size_t k = 0; k < written.size(); ++k) {
    const auto next = k + 1 < written.size() ? written[k + 1] : written[k] + CLICK_SPACING;
    // A capture time is an estimate from the callback's time: allow it a little before the write.
    const Clock::time_point* at_in = first_in(in, written[k] - 5ms, next);
    const Clock::time_point* at_out = at_in ? first_in(out, *at_in, next + 200ms) : nullptr;
    if (!at_out) continue;
    through.push_back(ms_between(*at_in, *at_out));
    total.push_back(ms_between(written[k], *at_out));
  }
  if (through.size() < written.size() / 2) {
    give_up("clicks lost: " + std::to_string(written.size()) + " written, " + std::to_string(in.size()) +
            " at the engine's input, " + std::to_string(out.size()) + " at its output");
  }
  const Spread t = spread(through);
  const Spread w = spread(total);
  std::printf("clicks: %zu written, %zu timed at both ends\n", written.size(), through.size());
  std::printf("through the %s (input device -> output device): median %.1f ms, min %.1f, max %.1f\n",
              through_engine ? "engine" : "path", t.median, t.low, t.high);
  std::printf("from writing the click to recording it from the output device: median %.1f ms, min %.1f, max %.1f\n",
              w.median, w.low, w.high);
  return 0;
}

int cpu(int seconds) {
  play_tone(seconds + 8, 0.5);
  const auto host = make_audio_host_from_environment();
  const auto engine = start_bench_engine(*host);
  std::this_thread::sleep_for(4s);
  const double process_before = process_cpu_seconds();
  const double mixer_before = thread_cpu_seconds("vindle-mixer");
  const auto start = Clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  const double wall = std::chrono::duration<double>(Clock::now() - start).count();
  const double process_share = (process_cpu_seconds() - process_before) / wall * 100.0;
  const double mixer_share = (thread_cpu_seconds("vindle-mixer") - mixer_before) / wall * 100.0;
  std::printf("engine with one capture and one playback device, default graph, over %.1f s:\n", wall);
  std::printf("process CPU: %.2f %% of one core (mixer thread %.2f %%)\n", process_share, mixer_share);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  const int count = argc > 2 ? std::atoi(argv[2]) : 0;
  const int settle = argc > 3 ? std::atoi(argv[3]) : 0;
  const std::string through = argc > 4 ? argv[4] : "engine";
  if (mode == "latency" && (through == "engine" || through == "none")) {
    return latency(count > 0 ? count : 20, std::chrono::seconds(settle > 0 ? settle : 4), through == "engine");
  }
  if (mode == "cpu") return cpu(count > 0 ? count : 10);
  std::fputs("usage: vindle-engine-bench latency [clicks [settle-seconds [engine|none]]] | cpu [seconds]\n", stderr);
  return 2;
}
