#pragma once
// What the benchmarks that run a real engine share: the devices of the private test sound server
// (scripts/pulse-test-server.sh), an engine routing In 1 to A1 over them, a tone played in by
// another process, and CPU time read per process and per thread.

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "vindle_io/audio_host/pulse_host.hpp"
#include "vindle_io/engine.hpp"

namespace vindle_bench {

inline constexpr const char* SOURCE_SINK = "Studio Speakers";
inline constexpr const char* SOURCE_SINK_NAME = "studio_speakers";
inline constexpr const char* OUTPUT_SINK = "Headphones (USB Headset)";

[[noreturn]] inline void give_up(const std::string& why) {
  std::fprintf(stderr, "%s\n", why.c_str());
  std::exit(1);
}

// In 1 = the monitor of Studio Speakers, A1 = the headset, In 1 routed to A1; default gains.
std::unique_ptr<vindle_io::Engine> start_bench_engine(vindle_io::AudioHost& host,
                                                      std::shared_ptr<vindle_io::SharedMix>* mix = nullptr);

// A sine of 1 kHz at the given amplitude played into Studio Speakers for that long, by sox and
// pacat in the background (so that its CPU time is not this process's).
void play_tone(int seconds, double amplitude);

double process_cpu_seconds();
// User and system CPU seconds of this process's thread of that name (0 when there is none).
double thread_cpu_seconds(std::string_view name);

}  // namespace vindle_bench
