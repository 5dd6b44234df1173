#pragma once
// The VBAN streams seen on a port, whether or not anything plays them: one entry per
// (name, sender address, local port), kept with the rate, channels and format of its first
// packet, in the order first heard. The engine has one list for all its receiver threads; each
// port scan has its own. A receiver thread records through its own HeardRecorder, which
// recognises the streams it has listed without the list's lock and without formatting the
// sender's address.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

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

// One listed stream. Fixed once listed but for when it was last heard and whether it still is.
struct HeardEntry {
  HeardStream stream;
  IpAddress from;                          // stream.from as an address, compared per packet
  std::atomic<std::uint64_t> heard_at{0};  // the number of the packet that last named it
  std::atomic<bool> listed{true};          // false once dropped to make room

  bool names(const vindle_vban::VbanPacket& packet, const IpAddress& sender, std::uint16_t local_port) const {
    return stream.port == local_port && from == sender && stream.name == packet.name;
  }
};

class HeardList {
 public:
  // The number of a packet about to be recorded: packets are numbered in the order they come.
  std::uint64_t number_packet() { return packets_.fetch_add(1, std::memory_order_relaxed) + 1; }
  // Marks the packet's stream as heard at number, listing it first if it is not (a full list
  // drops the stream heard least recently). Returns its entry.
  std::shared_ptr<HeardEntry> record(const vindle_vban::VbanPacket& packet, const IpAddress& from,
                                     std::uint16_t port, std::uint64_t number);
  std::vector<HeardStream> snapshot();

 private:
  std::mutex mutex_;
  std::vector<std::shared_ptr<HeardEntry>> entries_;  // in the order first heard; under mutex_
  std::atomic<std::uint64_t> packets_{0};
};

using SharedHeardList = std::shared_ptr<HeardList>;

SharedHeardList new_heard_list();

// Adds the packet's stream unless its triple is listed already, which is then marked as just
// heard; a full list first drops the stream heard least recently.
void record_heard(HeardList& heard, const vindle_vban::VbanPacket& packet, const IpAddress& from,
                  std::uint16_t port);

// What one thread records in a list: the same as record_heard, but a stream it has listed
// already is marked as heard without a lock.
class HeardRecorder {
 public:
  explicit HeardRecorder(HeardList& list) : list_(list) {}
  void record(const vindle_vban::VbanPacket& packet, const IpAddress& from, std::uint16_t port);

 private:
  HeardList& list_;
  std::vector<std::shared_ptr<HeardEntry>> known_;  // entries this recorder has met
};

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
