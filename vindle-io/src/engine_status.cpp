/*
 * Turns the state shared with the mixer and the engine into plain values: meter levels from the
 * peaks, and a status that can be built without an engine.
 */
#include "vindle_io/engine_status.hpp"

#include <bit>

namespace vindle_io {

Meters take_meters(SharedMix& mix) {
  std::array<std::uint32_t, PEAK_COUNT> peaks = take_peaks(mix);
  // A slot without its device reads nothing, whatever the mixer made of it meanwhile.
  for (std::size_t i = 0; i < PEAK_COUNT; ++i) {
    // Peaks are held as float bits, so integer 0 reads back as 0.0f; both arrays go strips first,
    // then buses.
    if (mix.device_lost[i].load(std::memory_order_relaxed)) peaks[i] = 0;
  }
  Meters meters;
  for (std::size_t i = 0; i < vindle_core::STRIP_COUNT; ++i) meters.strips[i] = std::bit_cast<float>(peaks[i]);
  for (std::size_t b = 0; b < vindle_core::BUS_COUNT; ++b) {
    meters.buses[b] = std::bit_cast<float>(peaks[vindle_core::STRIP_COUNT + b]);
  }
  return meters;
}

// A null engine means stopped: the rate is 0 and the engine's lists stay unfilled, but address and
// host name are still given.
EngineStatus engine_status(const Engine* engine, std::optional<std::string> local_ip, std::string host_name,
                           Instant now) {
  EngineStatus status;
  status.running = engine != nullptr;
  status.rate = engine ? engine->rate() : 0;
  status.local_ip = std::move(local_ip);
  status.host_name = std::move(host_name);
  if (engine) {
    status.net = stream_status_list(engine->stream_stats(), now);
    status.heard = engine->heard();
    status.warnings = engine->warnings();
  }
  return status;
}

}  // namespace vindle_io
