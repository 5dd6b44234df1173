// Starts an engine from a preset file on the sound server (or on the simulation's devices with
// AURAVINDLE_PLATFORM=sim), prints its warnings, then every interval one line with the meters
// since the previous line and the engine's status, until SIGINT or SIGTERM stops it.
//
//   line 1:  the start's warnings, a JSON array of texts
//   then:    {"meters":{"strips":[8],"buses":[8]},"running":...,"rate":...,"net":[...],"heard":[...]}

#include "engine_control.hpp"
#include "record_file.hpp"

#include <signal.h>

#include <charconv>
#include <cstdio>
#include <ctime>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "vindle_core/record_json.hpp"
#include "vindle_io/audio_host.hpp"
#include "vindle_io/engine.hpp"
#include "vindle_io/engine_status.hpp"

namespace {

using vindle_core::fail;
using vindle_core::Result;

constexpr long DEFAULT_INTERVAL_MS = 500;

// One printed line: the meters and the engine's part of the status.
struct EngineReport {
  vindle_io::Meters meters;
  bool running = false;
  std::uint32_t rate = 0;
  std::vector<vindle_io::StreamStats> net;
  std::vector<vindle_io::HeardStream> heard;
};

Result<long> read_interval(std::string_view text) {
  long ms = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), ms);
  if (error != std::errc() || end != text.data() + text.size() || ms < 1 || ms > 60000) {
    return fail(fmt::format("interval {} is not a number of milliseconds from 1 to 60000", text));
  }
  return ms;
}

void print_line(const std::string& json) {
  std::fputs(json.c_str(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

}  // namespace

template <>
struct vindle_core::RecordInfo<EngineReport> {
  static constexpr std::string_view name = "EngineReport";
  static constexpr auto fields =
      std::make_tuple(field("meters", &EngineReport::meters), field("running", &EngineReport::running),
                      field("rate", &EngineReport::rate), field("net", &EngineReport::net),
                      field("heard", &EngineReport::heard));
};

int engine_command(std::span<char* const> args) {
  if (args.empty() || args.size() > 2) {
    std::fputs("usage: vindle-tool engine preset.json [interval-ms]\n", stderr);
    return 2;
  }
  long interval_ms = DEFAULT_INTERVAL_MS;
  if (args.size() == 2) {
    auto interval = read_interval(args[1]);
    if (!interval) {
      std::fprintf(stderr, "%s\n", interval.error().c_str());
      return 2;
    }
    interval_ms = interval.value();
  }
  auto preset = read_record_file(args[0], "preset", "a preset", vindle_core::read_preset);
  if (!preset) {
    std::fprintf(stderr, "%s\n", preset.error().c_str());
    return 1;
  }

  // The stop signals are taken synchronously below; blocked before any thread starts, so that
  // every thread of the engine and the sound server's client inherits the mask.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  const auto host = vindle_io::make_audio_host_from_environment();
  auto mix = vindle_io::new_shared_mix(preset.value().graph);
  auto engine = vindle_io::start_engine(preset.value(), mix, *host);
  if (!engine) {
    std::fprintf(stderr, "%s\n", engine.error().c_str());
    return 1;
  }
  print_line(vindle_core::to_json_text(engine.value()->warnings()));

  const timespec interval{interval_ms / 1000, (interval_ms % 1000) * 1'000'000};
  while (sigtimedwait(&stop_signals, nullptr, &interval) < 0) {
    vindle_io::EngineStatus status =
        vindle_io::engine_status(engine.value().get(), std::nullopt, "", vindle_io::steady_clock().now());
    print_line(vindle_core::to_json_text(EngineReport{vindle_io::take_meters(*mix), status.running, status.rate,
                                                      std::move(status.net), std::move(status.heard)}));
  }
  return 0;
}
