// Stream statistics snapshots (state, age, peak reset, JSON) and the heard-streams list.

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "vindle_core/json_write.hpp"
#include "vindle_io/net/heard_streams.hpp"
#include "vindle_io/net/stream_stats.hpp"

using namespace vindle_io;
using namespace std::chrono_literals;

namespace {

// Builds statistics and heard lists by hand and checks the snapshots taken from them, without
// sockets or threads. Ages come from placing a stream's last packet some time before this fixed
// instant and passing the instant itself as now, so no result depends on how fast the test runs.
// The heard-list tests feed made-up packets and read the list back through heard_snapshot, which
// keeps the order in which streams were first heard.
const Instant T0 = Instant() + 1h;

}  // namespace

TEST(StreamStatus, StateFollowsTheLastPacketAndTheFlags) {
  struct Case {
    const char* what;
    StreamDir dir;
    std::optional<std::chrono::milliseconds> last_ago;
    bool rate_mismatch;
    bool send_failed;
    const char* state;
    std::uint64_t age_ms;
  };
  // The rows fix the limit and the precedence. 500 ms is still live and 501 ms is not; a timeout
  // hides a rate mismatch; an outgoing stream stays live after 3000 ms of quiet. With no packet
  // yet the age is 0.
  const Case cases[] = {
      {"never heard", StreamDir::In, std::nullopt, false, false, "waiting", 0},
      {"fresh", StreamDir::In, 20ms, false, false, "live", 20},
      {"exactly the timeout", StreamDir::In, 500ms, false, false, "live", 500},
      {"past the timeout", StreamDir::In, 600ms, false, false, "timeout", 600},
      {"timed out at another rate", StreamDir::In, 501ms, true, false, "timeout", 501},
      {"other rate", StreamDir::In, 10ms, true, false, "rate", 10},
      {"sending", StreamDir::Out, 3000ms, false, false, "live", 3000},
      {"failing", StreamDir::Out, std::nullopt, false, true, "error", 0},
  };
  for (const Case& c : cases) {
    SharedStreamStats stats = new_stream_stats(c.dir, 2, "Mic");
    // T0 lies an hour after the clock's zero point, so going back even 3000 ms still gives a
    // positive instant.
    if (c.last_ago) stats->set_last(T0 - *c.last_ago);
    stats->rate_mismatch = c.rate_mismatch;
    stats->send_failed = c.send_failed;
    const StreamStats status = stream_status(*stats, T0);
    EXPECT_EQ(status.state, c.state) << c.what;
    EXPECT_EQ(status.age_ms, c.age_ms) << c.what;
  }
}

// 1999 us is cut down to 1 ms, not rounded to 2. The peak is the largest magnitude, so -0.75 gives
// 0.75, and the NaN in the block is passed over. Taking a snapshot clears the peak, which is why
// the second one reads 0 with no new block in between.
TEST(StreamStatus, AgeCountsWholeMillisecondsAndPeakResetsOnEverySnapshot) {
  SharedStreamStats stats = new_stream_stats(StreamDir::In, 0, "");
  stats->set_last(T0 - 1999us);
  const float block[] = {0.1f, -0.75f, std::numeric_limits<float>::quiet_NaN(), 0.5f};
  stats->raise_peak(block);
  const StreamStats first = stream_status(*stats, T0);
  EXPECT_EQ(first.age_ms, 1u);
  EXPECT_EQ(first.peak, 0.75f);
  EXPECT_EQ(stream_status(*stats, T0).peak, 0.0f);
}

TEST(StreamStatus, WritesEveryMemberInOrderWithNonFiniteAsNull) {
  // Left untouched, so its half of the JSON shows the defaults of a stream that has had no packet.
  SharedStreamStats in = new_stream_stats(StreamDir::In, 1, "");
  SharedStreamStats out = new_stream_stats(StreamDir::Out, 0, "Bus A1");
  out->set_peer("127.0.0.1:6980");
  out->rate = 48000;
  out->channels = 2;
  out->format = Format::Int16;
  out->packets = 3;
  out->bytes = 1620;
  // Stored directly, because raise_peak would not let a NaN through; JSON has no NaN, so the
  // writer must put null.
  out->peak = std::numeric_limits<float>::quiet_NaN();
  out->set_last(T0 - 5ms);
  // An error text alone does not change the state: the expected JSON still says live, since
  // send_failed was not set.
  out->set_error("Network is unreachable (os error 101)");
  const SharedStreamStats both[] = {in, out};
  std::string json;
  vindle_core::write_json(json, stream_status_list(both, T0));
  EXPECT_EQ(json,
            "[{\"dir\":\"in\",\"index\":1,\"name\":\"\",\"state\":\"waiting\",\"peer\":\"\",\"rate\":0,"
            "\"channels\":0,\"format\":\"float32\",\"packets\":0,\"lost\":0,\"late\":0,\"bytes\":0,\"jitter_ms\":0.0,"
            "\"buffer_ms\":0.0,\"peak\":0.0,\"age_ms\":0,\"error\":\"\"},"
            "{\"dir\":\"out\",\"index\":0,\"name\":\"Bus A1\",\"state\":\"live\",\"peer\":\"127.0.0.1:6980\","
            "\"rate\":48000,\"channels\":2,\"format\":\"int16\",\"packets\":3,\"lost\":0,\"late\":0,\"bytes\":1620,"
            "\"jitter_ms\":0.0,\"buffer_ms\":0.0,\"peak\":null,\"age_ms\":5,"
            "\"error\":\"Network is unreachable (os error 101)\"}]");
}

namespace {

vindle_vban::VbanPacket packet_named(std::string name, std::uint32_t rate = 48000) {
  vindle_vban::VbanPacket packet;
  packet.name = std::move(name);
  // Two samples over two channels make one frame.
  packet.samples = {0.0f, 0.0f};
  packet.channels = 2;
  packet.sample_rate = rate;
  packet.format = Format::Int24;
  return packet;
}

}  // namespace

// A stream is identified by name, sender and port together. Five packets therefore give four
// entries, and the second one, at 44100, leaves the first entry's 48000 in place.
TEST(HeardStreams, ListsEachNameSenderAndPortOnceWithItsFirstPacket) {
  HeardList heard;
  const IpAddress a = IpAddress::loopback_v4();
  const IpAddress b = parse_ip("192.168.1.20").value();
  record_heard(heard, packet_named("Mic"), a, 6980);
  record_heard(heard, packet_named("Mic", 44100), a, 6980);  // same stream, later rate not taken
  record_heard(heard, packet_named("Mic"), b, 6980);         // another sender
  record_heard(heard, packet_named("Mic"), a, 6981);         // another port
  record_heard(heard, packet_named("Music"), a, 6980);       // another name
  const auto list = heard_snapshot(heard);
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(list[0], (HeardStream{"Mic", "127.0.0.1", 6980, 48000, 2, Format::Int24}));
  EXPECT_EQ(list[1].from, "192.168.1.20");
  EXPECT_EQ(list[2].port, 6981);
  EXPECT_EQ(list[3].name, "Music");

  std::string json;
  vindle_core::write_json(json, std::vector<HeardStream>(list.begin(), list.begin() + 1));
  EXPECT_EQ(json, "[{\"name\":\"Mic\",\"from\":\"127.0.0.1\",\"port\":6980,\"rate\":48000,"
                  "\"channels\":2,\"format\":\"int24\"}]");
}

// Through record_heard, and through a receiver thread's recorder, which must notice that a
// stream it knows was dropped.
TEST(HeardStreams, AFullListMakesRoomByDroppingTheStreamHeardLeastRecently) {
  // The same steps must give the same list by both routes. The recorder lives through a whole
  // pass, so anything it remembers about known streams is put to the test when entries are
  // dropped.
  for (const bool through_recorder : {false, true}) {
    SCOPED_TRACE(through_recorder ? "recorder" : "record_heard");
    HeardList heard;
    HeardRecorder recorder(heard);
    const auto record = [&](const vindle_vban::VbanPacket& packet, const IpAddress& from, std::uint16_t port) {
      if (through_recorder) {
        recorder.record(packet, from, port);
      } else {
        record_heard(heard, packet, from, port);
      }
    };
    const IpAddress junk_sender = IpAddress::loopback_v4();
    const auto names = [&] {
      std::vector<std::string> listed;
      for (const HeardStream& entry : heard_snapshot(heard)) listed.push_back(entry.name);
      return listed;
    };
    // A real stream keeps sending while 100 junk names go by, one packet each.
    for (int i = 0; i < 100; ++i) {
      record(packet_named("junk" + std::to_string(i)), junk_sender, 1);
      // Mic is heard again at i = 0, 20, 40, 60 and 80, so at most 20 new names come between two
      // of its packets and it is not the least recently heard when room is needed.
      if (i % 20 == 0) record(packet_named("Mic"), junk_sender, 1);
    }
    std::vector<std::string> listed = names();
    ASSERT_EQ(listed.size(), HEARD_LIMIT);
    EXPECT_NE(std::find(listed.begin(), listed.end(), "Mic"), listed.end());
    // Hearing Mic again renews its place against being dropped but does not move it in the list,
    // so junk99 stays last although Mic was heard several times.
    EXPECT_EQ(listed.back(), "junk99");  // order first heard: the newest junk last
    EXPECT_EQ(std::find(listed.begin(), listed.end(), "junk1"), listed.end());  // the oldest junk made room
    // A stream that starts after the list filled with junk is listed at once.
    record(packet_named("Late Mic"), junk_sender, 1);
    listed = names();
    EXPECT_EQ(listed.size(), HEARD_LIMIT);
    EXPECT_EQ(listed.back(), "Late Mic");
    // A listed stream is recognised, not listed twice, and keeps its first packet's rate.
    record(packet_named("Mic", 44100), junk_sender, 1);
    listed = names();
    EXPECT_EQ(std::count(listed.begin(), listed.end(), "Mic"), 1);
    // The packet just sent said 44100; 48000 here shows that the old entry was kept and not
    // replaced.
    for (const HeardStream& entry : heard_snapshot(heard)) {
      if (entry.name == "Mic") {
        EXPECT_EQ(entry.rate, 48000u);
      }
    }
    // A stream dropped while it was quiet is listed again when it comes back.
    for (std::size_t i = 100; i < 100 + HEARD_LIMIT; ++i) {
      record(packet_named("junk" + std::to_string(i)), junk_sender, 1);
    }
    listed = names();
    EXPECT_EQ(std::count(listed.begin(), listed.end(), "Mic"), 0);
    record(packet_named("Mic", 44100), junk_sender, 1);
    listed = names();
    EXPECT_EQ(listed.back(), "Mic");
    // This time 44100 is right: the old entry was dropped, so this packet is the first of a new
    // one. A recorder that still took Mic for listed would leave it out.
    EXPECT_EQ(heard_snapshot(heard).back().rate, 44100u);
  }
}
