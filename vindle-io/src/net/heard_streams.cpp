#include "vindle_io/net/heard_streams.hpp"

#include <algorithm>

namespace vindle_io {

SharedHeardList new_heard_list() { return std::make_shared<HeardList>(); }

void record_heard(HeardList& heard, const vindle_vban::VbanPacket& packet, const IpAddress& from,
                  std::uint16_t port) {
  AddressText text;
  const std::string_view from_text = format_ip(from, text);
  // Entries are only appended or erased whole, so a holder's failure leaves the list readable.
  auto list = heard.lock_ignoring_poison();
  std::vector<HeardStream>& streams = list->streams;
  std::vector<std::uint64_t>& heard_at = list->heard_at;
  const std::uint64_t now = ++list->packets;
  const auto known = std::find_if(streams.begin(), streams.end(), [&](const HeardStream& entry) {
    return entry.name == packet.name && entry.from == from_text && entry.port == port;
  });
  if (known != streams.end()) {
    heard_at[static_cast<std::size_t>(known - streams.begin())] = now;
    return;
  }
  if (streams.size() >= HEARD_LIMIT) {
    const auto oldest = std::min_element(heard_at.begin(), heard_at.end()) - heard_at.begin();
    streams.erase(streams.begin() + oldest);
    heard_at.erase(heard_at.begin() + oldest);
  }
  streams.push_back(HeardStream{packet.name, std::string(from_text), port, packet.sample_rate, packet.channels,
                                packet.format});
  heard_at.push_back(now);
}

std::vector<HeardStream> heard_snapshot(HeardList& heard) { return heard.lock_ignoring_poison()->streams; }

}  // namespace vindle_io
