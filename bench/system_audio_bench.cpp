// Measures the system audio integration on the real platform: the sound server named by
// PULSE_SERVER and the D-Bus session bus. bench/system-audio-bench.sh sets both up (a private
// server with 20 playing clients, a private bus with 5 fake media players) and runs it.
//
//   vindle-system-audio-bench apps [runs]      median and spread of one `apps` listing
//   vindle-system-audio-bench media [runs]     median and spread of one `media` listing
//   vindle-system-audio-bench watcher [seconds]
//       one listing starts the peak watcher; then the process's CPU time (getrusage: the watcher's
//       threads, nothing else runs) over the interval, as a share of one core
//   vindle-system-audio-bench connect [runs]   median of opening one sound server connection
//
// Each prints one line of JSON.

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "vindle_io/audio_host/pulse_connection.hpp"
#include "vindle_platform/make_platform.hpp"

namespace {

using Clock = std::chrono::steady_clock;

double cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Runs fn the given number of times and prints the median, lowest and highest in milliseconds.
int time_runs(const char* what, int runs, const std::function<std::size_t()>& fn) {
  std::vector<double> times;
  std::size_t items = fn();  // warm-up: the first listing starts the peak watcher
  for (int i = 0; i < runs; ++i) {
    const auto start = Clock::now();
    items = fn();
    times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  std::sort(times.begin(), times.end());
  std::printf("{\"bench\":\"%s\",\"runs\":%d,\"items\":%zu,\"median_ms\":%.2f,\"min_ms\":%.2f,\"max_ms\":%.2f}\n",
              what, runs, items, times[times.size() / 2], times.front(), times.back());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string verb = argc > 1 ? argv[1] : "";
  const int count = argc > 2 ? std::atoi(argv[2]) : 0;
  vindle::Platform platform = vindle::make_linux_platform({});  // no window: the bench uses the audio seam alone
  vindle::AudioIntegration& audio = *platform.audio;

  if (verb == "apps") {
    return time_runs("apps", count > 0 ? count : 50, [&] {
      auto apps = audio.list_app_sessions();
      if (!apps) std::fprintf(stderr, "apps: %s\n", apps.error().c_str());
      return apps ? apps.value().size() : 0;
    });
  }
  if (verb == "media") {
    return time_runs("media", count > 0 ? count : 50, [&] {
      auto media = audio.list_media_sessions();
      if (!media) std::fprintf(stderr, "media: %s\n", media.error().c_str());
      return media ? media.value().size() : 0;
    });
  }
  if (verb == "connect") {
    return time_runs("connect", count > 0 ? count : 50, [] {
      return vindle_io::pulse::Connection::open("vindle-bench").ok() ? std::size_t{1} : std::size_t{0};
    });
  }
  if (verb == "watcher") {
    const int seconds = count > 0 ? count : 8;
    auto apps = audio.list_app_sessions();
    if (!apps) {
      std::fprintf(stderr, "apps: %s\n", apps.error().c_str());
      return 1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the monitor streams start
    const double cpu_before = cpu_seconds();
    const auto start = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    const double cpu = cpu_seconds() - cpu_before;
    // A second listing shows the watcher heard the streams meanwhile.
    auto after = audio.list_app_sessions();
    float loudest = 0.0f;
    if (after) {
      for (const auto& app : after.value()) loudest = std::max(loudest, app.peak);
    }
    std::printf("{\"bench\":\"watcher\",\"apps\":%zu,\"seconds\":%.1f,\"cpu_percent_of_core\":%.3f,\"loudest_peak\":%.3f}\n",
                apps.value().size(), wall, 100.0 * cpu / wall, loudest);
    return 0;
  }
  std::fprintf(stderr, "usage: vindle-system-audio-bench apps|media|watcher|connect [count]\n");
  return 2;
}
