#pragma once
// What the page polls while audio runs: the 16 peak meters since the previous poll, and the
// engine's status (running, rate, the VBAN streams' statistics and the streams heard).

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "vindle_core/graph.hpp"
#include "vindle_core/record_json.hpp"
#include "vindle_io/engine.hpp"
#include "vindle_io/monotonic_clock.hpp"
#include "vindle_io/net/heard_streams.hpp"
#include "vindle_io/net/stream_stats.hpp"
#include "vindle_io/shared_mix.hpp"

namespace vindle_io {

// Linear peak levels: In 1..In 8, and A1, A2, A3, A4, A5, B1, B2, B3.
struct Meters {
  std::array<float, vindle_core::STRIP_COUNT> strips{};
  std::array<float, vindle_core::BUS_COUNT> buses{};

  bool operator==(const Meters&) const = default;
};

// The peaks since the previous take, 0 for a slot whose device is lost; every slot is left at 0.
// Lock-free.
Meters take_meters(SharedMix& mix);

struct EngineStatus {
  bool running = false;
  std::uint32_t rate = 0;  // Hz; 0 without an engine
  std::optional<std::string> local_ip;  // this PC's primary IPv4 address; none without a network
  std::string host_name;
  std::vector<StreamStats> net;  // one snapshot per VBAN stream, in the engine's order
  std::vector<HeardStream> heard;
  // What keeps audio from playing as started (the sound server went away, ...); none while
  // all is well.
  std::optional<std::string> error;
  // What the running engine goes without, one sentence each: what its latest start skipped (the
  // user's, or its own start after the sound server came back), then each device that went away
  // since and is not back.
  std::vector<std::string> warnings;

  bool operator==(const EngineStatus&) const = default;
};

// The status of an engine, or of none (not running, rate 0, empty lists); its warnings are its
// start's. The address and host name are the caller's to find. Taking it resets every stream's
// peak, as a snapshot does.
EngineStatus engine_status(const Engine* engine, std::optional<std::string> local_ip, std::string host_name,
                           Instant now);

}  // namespace vindle_io

template <>
struct vindle_core::RecordInfo<vindle_io::Meters> {
  static constexpr std::string_view name = "Meters";
  static constexpr auto fields =
      std::make_tuple(field("strips", &vindle_io::Meters::strips), field("buses", &vindle_io::Meters::buses));
};

template <>
struct vindle_core::RecordInfo<vindle_io::EngineStatus> {
  using S = vindle_io::EngineStatus;
  static constexpr std::string_view name = "EngineStatus";
  static constexpr auto fields =
      std::make_tuple(field("running", &S::running), field("rate", &S::rate), field("local_ip", &S::local_ip),
                      field("host_name", &S::host_name), field("net", &S::net), field("heard", &S::heard),
                      field("error", &S::error), field("warnings", &S::warnings));
};
