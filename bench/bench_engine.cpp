/*
 * Builds the workload for the benchmarks and reads what it costs: one engine with a single route,
 * a tone fed in by a child pipeline, and CPU times taken from the kernel. The setup calls end the
 * program through give_up when they fail, so a caller never has to check for a missing engine.
 * Both CPU readers return running totals, so a caller reads them before and after an interval and
 * divides the difference by the wall time.
 */
#include "bench_engine.hpp"

#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <sstream>

#include "vindle_io/devices.hpp"

namespace vindle_bench {

std::unique_ptr<vindle_io::Engine> start_bench_engine(vindle_io::AudioHost& host,
                                                      std::shared_ptr<vindle_io::SharedMix>* mix) {
  vindle_core::Preset preset;
  preset.inputs[0] = std::string("Monitor of ") + SOURCE_SINK;
  preset.outputs[0] = OUTPUT_SINK;
  preset.graph.strips[0].routes[0] = true;
  auto shared = vindle_io::new_shared_mix(preset.graph);
  if (mix) *mix = shared;
  auto engine = vindle_io::start_engine(preset, shared, host);
  if (!engine) give_up(engine.error() + " (is the test sound server running and PULSE_SERVER set?)");
  // An engine that starts with warnings also ends the run, so no figures come from one.
  if (!engine.value()->warnings().empty()) give_up(engine.value()->warnings().front());
  return std::move(engine).value();
}

void play_tone(int seconds, double amplitude) {
  // Raw audio has no header, so rate, channels and sample format must match on both sides of the
  // pipe. The trailing & lets std::system return while the tone still plays.
  const std::string command = "sox -n -t raw -r 48000 -c 2 -e float -b 32 - synth " + std::to_string(seconds) +
                              " sine 1000 vol " + std::to_string(amplitude) + " | pacat -d " + SOURCE_SINK_NAME +
                              " --format=float32le --rate=48000 --channels=2 --latency-msec=20 &";
  if (std::system(command.c_str()) != 0) give_up("cannot play the tone with sox and pacat");
}

double process_cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

double thread_cpu_seconds(std::string_view name) {
  double seconds = 0.0;
  DIR* tasks = opendir("/proc/self/task");
  while (const dirent* entry = tasks ? readdir(tasks) : nullptr) {
    const std::string folder = std::string("/proc/self/task/") + entry->d_name;
    std::ifstream comm(folder + "/comm");
    std::string comm_name;
    if (!std::getline(comm, comm_name) || comm_name != name) continue;
    std::ifstream stat(folder + "/stat");
    const std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // Fields after the name in parentheses start with the third; utime and stime are 14 and 15.
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    unsigned long long ticks = 0;
    // k is the field number, so 120 user and 30 system ticks add up to 150, or 1.5 s at 100 ticks
    // per second.
    for (int k = 3; k <= 15 && fields >> field; ++k) {
      if (k >= 14) ticks += std::stoull(field);
    }
    seconds = static_cast<double>(ticks) / static_cast<double>(sysconf(_SC_CLK_TCK));
  }
  if (tasks) closedir(tasks);
  return seconds;
}

}  // namespace vindle_bench
