#include "vindle_io/net/heard_streams.hpp"

#include <algorithm>

namespace vindle_io {

SharedHeardList new_heard_list() { return std::make_shared<HeardList>(); }

void record_heard(HeardList& heard, const vindle_vban::VbanPacket& packet, const IpAddress& from,
                  std::uint16_t port) {
  AddressText text;
  const std::string_view from_text = format_ip(from, text);
  // Entries are only ever appended whole, so a holder's failure leaves the list readable.
  auto list = heard.lock_ignoring_poison();
  const bool known = std::any_of(list->begin(), list->end(), [&](const HeardStream& entry) {
    return entry.name == packet.name && entry.from == from_text && entry.port == port;
  });
  if (known || list->size() >= HEARD_LIMIT) return;
  list->push_back(HeardStream{packet.name, std::string(from_text), port, packet.sample_rate, packet.channels,
                              packet.format});
}

std::vector<HeardStream> heard_snapshot(HeardList& heard) { return *heard.lock_ignoring_poison(); }

}  // namespace vindle_io
