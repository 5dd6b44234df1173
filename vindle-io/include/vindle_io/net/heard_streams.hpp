#pragma once
// The VBAN streams seen on a port, whether or not anything plays them: one entry per
// (name, sender address, local port), kept with the rate, channels and format of its first
// packet, in the order first heard. The engine has one list for all its receiver threads; each
// port scan has its own.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "vindle_core/guarded.hpp"
#include "vindle_core/record_json.hpp"
#include "vindle_io/net/ip_address.hpp"
#include "vindle_vban/packet.hpp"

namespace vindle_io {

struct HeardStream {
  std::string name;
  std::string from;  // sender's IP address, without port
  std::uint16_t port = 0;
  std::uint32_t rate = 0;
  std::uint64_t channels = 0;
  vindle_core::Format format = vindle_core::Format::Float32;

  bool operator==(const HeardStream&) const = default;
};

// A flood of made-up stream names must not grow the list without end: beyond this many, a new
// stream takes the place of the one heard least recently, so a real stream still gets listed.
inline constexpr std::size_t HEARD_LIMIT = 64;

struct HeardStreams {
  std::vector<HeardStream> streams;     // in the order first heard
  std::vector<std::uint64_t> heard_at;  // per stream: the number of the packet that last named it
  std::uint64_t packets = 0;            // packets recorded so far
};

using HeardList = vindle_core::Guarded<HeardStreams>;
using SharedHeardList = std::shared_ptr<HeardList>;

SharedHeardList new_heard_list();

// Adds the packet's stream unless its triple is listed already, which is then marked as just
// heard; a full list first drops the stream heard least recently.
void record_heard(HeardList& heard, const vindle_vban::VbanPacket& packet, const IpAddress& from,
                  std::uint16_t port);

std::vector<HeardStream> heard_snapshot(HeardList& heard);

}  // namespace vindle_io

template <>
struct vindle_core::RecordInfo<vindle_io::HeardStream> {
  using H = vindle_io::HeardStream;
  static constexpr std::string_view name = "HeardStream";
  static constexpr auto fields =
      std::make_tuple(field("name", &H::name), field("from", &H::from), field("port", &H::port),
                      field("rate", &H::rate), field("channels", &H::channels), field("format", &H::format));
};
