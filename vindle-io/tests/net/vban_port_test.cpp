// Receive ports on real UDP sockets (127.0.0.1 only): binding, the receiver thread, oversize
// datagrams, and the port scan.

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "eventually.hpp"
#include "fake_clock.hpp"
#include "udp_test_peer.hpp"
#include "vindle_io/net/vban_port.hpp"
#include "vindle_io/net/vban_scan.hpp"

using namespace vindle_io;
using namespace std::chrono_literals;
using vindle_test::UdpTestPeer;

namespace {

std::vector<std::uint8_t> packet_bytes(std::string name, std::size_t frames = 32, std::uint32_t channels = 2,
                                       Format format = Format::Float32, std::uint32_t counter = 0) {
  vindle_vban::VbanPacket packet;
  packet.name = std::move(name);
  packet.channels = channels;
  packet.format = format;
  packet.frame_counter = counter;
  packet.samples.assign(frames * channels, 0.25f);
  auto bytes = vindle_vban::build_vban_packet(packet);
  EXPECT_TRUE(bytes.ok()) << bytes.error();
  return bytes.value();
}

// A receive port with one receiver that accepts everything, running on its own thread.
struct RunningPort {
  std::shared_ptr<std::atomic<bool>> running = std::make_shared<std::atomic<bool>>(true);
  SharedMixerWake wake = std::make_shared<MixerWake>();
  SharedHeardList heard = new_heard_list();
  std::shared_ptr<std::atomic<std::uint64_t>> dropped;
  SharedStreamStats stats = new_stream_stats(StreamDir::In, 0, "");
  RingConsumer ring;
  std::uint16_t port = 0;
  std::thread thread;

  RunningPort() {
    auto socket = bind_vban_port(IpAddress::loopback_v4(), 0);
    EXPECT_TRUE(socket.ok()) << socket.error();
    EXPECT_TRUE(set_vban_read_timeout(socket.value()).ok());
    port = socket.value().local_port().value();
    RingEnds ends = make_ring();
    ring = std::move(ends.consumer);
    VbanPortWork work;
    work.port = port;
    work.socket = std::move(socket.value());
    vindle_core::VbanIn entry;
    entry.jitter_ms = 0;  // play from the first packet
    work.receivers.push_back(new_vban_receiver(entry, std::nullopt, std::move(ends.producer), stats, 48000));
    work.running = running;
    work.mixer_wake = wake;
    work.engine_rate = 48000;
    work.heard = heard;
    dropped = work.dropped;
    wake->expect(WAIT_FOR_ANY | strip_bit(0));  // as a mixer with nothing to mix
    auto started = start_vban_receiver(std::move(work));
    EXPECT_TRUE(started.ok()) << started.error();
    thread = std::move(started.value());
  }
  ~RunningPort() { stop(); }
  void stop() {
    running->store(false);
    if (thread.joinable()) thread.join();
  }
  SocketAddress address() const { return {IpAddress::loopback_v4(), port}; }
  std::uint64_t packets() { return stats->packets.load(); }
};

}  // namespace

TEST(VbanPort, ABusyPortIsDetected) {
  UdpTestPeer holder;
  auto second = bind_vban_port(IpAddress::loopback_v4(), holder.port());
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error(), "Incoming streams on port " + std::to_string(holder.port()) +
                                " skipped: another app (VoiceMeeter?) is using that port (Address already in use "
                                "(os error 98))");
  // Every adapter of the same family is busy too.
  EXPECT_FALSE(bind_vban_port(IpAddress::unspecified_v4(), holder.port()).ok());
}

TEST(VbanPort, AsksForAFourMebibyteReceiveBuffer) {
  auto socket = bind_vban_port(IpAddress::loopback_v4(), 0);
  ASSERT_TRUE(socket.ok()) << socket.error();
  // The kernel grants up to its limit and reports twice what it grants (its bookkeeping).
  std::ifstream limit_file("/proc/sys/net/core/rmem_max");
  std::size_t limit = 0;
  if (!(limit_file >> limit)) GTEST_SKIP() << "no /proc/sys/net/core/rmem_max";
  EXPECT_EQ(socket.value().receive_buffer(), 2 * std::min(VBAN_RECEIVE_BUFFER_BYTES, limit));
}

TEST(VbanPort, Ipv6SocketsLeaveIpv4Alone) {
  auto v6 = bind_vban_port(IpAddress::unspecified_v6(), 0);
  if (!v6.ok()) GTEST_SKIP() << "no IPv6 here: " << v6.error();
  const std::uint16_t port = v6.value().local_port().value();
  // Without IPV6_V6ONLY the :: socket would hold the IPv4 port as well.
  auto v4 = bind_vban_port(IpAddress::unspecified_v4(), port);
  EXPECT_TRUE(v4.ok()) << v4.error();
}

TEST(VbanPort, ReceiverThreadPlaysListsWakesAndStops) {
  RunningPort port;
  UdpTestPeer sender;
  // A whole block for the strip: the mixer waiting for one is woken.
  sender.send(packet_bytes("Mic", 256, 2, Format::Int16), port.address());
  ASSERT_TRUE(port.wake->token().park_for(5s));
  char name[16] = {};
  pthread_getname_np(port.thread.native_handle(), name, sizeof name);
  EXPECT_STREQ(name, "vindle-vban-rx-");  // the port number is cut off at 15 bytes
  EXPECT_EQ(port.packets(), 1u);
  EXPECT_EQ(port.ring.fill(), STRIP_BLOCK_FLOATS);
  const auto heard = heard_snapshot(*port.heard);
  ASSERT_EQ(heard.size(), 1u);
  EXPECT_EQ(heard[0], (HeardStream{"Mic", "127.0.0.1", port.port, 48000, 2, Format::Int16}));
  EXPECT_EQ(read_record(*port.stats).peer, sender.address_text());

  const auto before = std::chrono::steady_clock::now();
  port.stop();
  EXPECT_LT(std::chrono::steady_clock::now() - before, 5s);  // a hang would be the failure, not the time
}

TEST(VbanPort, DatagramsLongerThanTheBufferAreDroppedUnread) {
  RunningPort port;
  UdpTestPeer sender;
  // 5 frames of 101 int32 channels: a valid 2048-byte packet (more than we send, not more than
  // we accept), exactly the buffer.
  auto exact = packet_bytes("Exact", 1, 1, Format::Int32);
  exact[5] = 4;
  exact[6] = 100;
  exact.resize(28 + 5 * 101 * 4, 0);
  ASSERT_EQ(exact.size(), VBAN_DATAGRAM_BUFFER);
  // The same header with a tail: cut at the buffer's end it would parse as valid.
  auto oversize = exact;
  const std::string_view other_name = "Oversize";
  std::copy(other_name.begin(), other_name.end(), oversize.begin() + 8);
  oversize.resize(3000, 0);
  sender.send(oversize, port.address());
  sender.send(exact, port.address());
  ASSERT_TRUE(vindle_test::eventually([&] { return port.packets() == 1; }));
  EXPECT_EQ(port.packets(), 1u);
  EXPECT_EQ(port.dropped->load(), 1u);
  const auto heard = heard_snapshot(*port.heard);
  ASSERT_EQ(heard.size(), 1u);
  EXPECT_EQ(heard[0].name, "Exact");
}

TEST(VbanPort, InvalidPacketsAreCountedAndDoNotWakeTheMixer) {
  RunningPort port;
  UdpTestPeer sender;
  auto bad = packet_bytes("Bad");
  bad[4] = 0x20;  // another sub-protocol
  sender.send(bad, port.address());
  EXPECT_FALSE(port.wake->token().park_for(300ms));
  EXPECT_EQ(port.dropped->load(), 1u);
  EXPECT_EQ(port.packets(), 0u);
  EXPECT_TRUE(heard_snapshot(*port.heard).empty());
}

// A lost packet is given up on at its deadline even when no later packet comes: the thread does
// not wait for the next datagram to play the block of silence and the packet held behind it.
TEST(VbanPort, AGapIsGivenUpOnAtItsDeadlineWithoutALaterPacket) {
  auto socket = bind_vban_port(IpAddress::loopback_v4(), 0);
  ASSERT_TRUE(socket.ok()) << socket.error();
  ASSERT_TRUE(set_vban_read_timeout(socket.value()).ok());
  const SocketAddress address{IpAddress::loopback_v4(), socket.value().local_port().value()};
  RingEnds ends = make_ring();
  const SharedStreamStats stats = new_stream_stats(StreamDir::In, 0, "");
  vindle_core::VbanIn entry;
  entry.jitter_ms = 0;  // play from the first packet
  std::vector<VbanReceiver> receivers;
  receivers.push_back(new_vban_receiver(entry, std::nullopt, std::move(ends.producer), stats, 48000));
  HeardList heard;
  std::atomic<std::uint64_t> dropped = 0;
  std::atomic<bool> running = true;
  vindle_test::FakeClock clock;
  std::thread thread([&] { receive_vban(socket.value(), running, nullptr, 48000, receivers, heard, dropped, clock); });

  constexpr std::size_t FRAMES = 64;
  UdpTestPeer sender;
  sender.send(packet_bytes("Mic", FRAMES, 2, Format::Float32, 1), address);
  EXPECT_TRUE(vindle_test::eventually([&] { return stats->packets.load() == 1; }));
  sender.send(packet_bytes("Mic", FRAMES, 2, Format::Float32, 3), address);  // 2 was lost
  EXPECT_TRUE(vindle_test::eventually([&] { return stats->packets.load() == 2; }));
  EXPECT_EQ(ends.consumer.fill(), 2 * FRAMES);  // 3 waits for 2
  clock.advance(GAP_WAIT_LIMIT);
  EXPECT_TRUE(vindle_test::eventually([&] { return ends.consumer.fill() == 3 * 2 * FRAMES; }));
  running = false;
  thread.join();

  std::vector<float> played(ends.consumer.fill());
  ends.consumer.read(played.data(), played.size());
  ASSERT_EQ(played.size(), 3 * 2 * FRAMES);
  EXPECT_EQ((std::vector<float>{played[0], played[2 * FRAMES], played[4 * FRAMES]}),
            (std::vector<float>{0.25f, 0.0f, 0.25f}));
  EXPECT_EQ(read_record(*stats).lost, 1u);
}

// The receiver thread's guard, driven on a test clock: a thread that handles a datagram every
// step and waits for the next one (sleeps) every `waits_every` (never when zero).
TEST(FloodGuard, ARealTimeReceiverSleepsWithinTwoSlicesAndAFloodGetsAtMostHalfAProcessor) {
  const struct Case {
    const char* what;
    std::chrono::nanoseconds step;
    std::chrono::nanoseconds waits_every;
    bool pauses;
  } cases[] = {
      {"a clean stream, waited for packet by packet", 5333us, 5333us, false},
      {"a flood it catches up with every 15 ms", 10us, 15ms, false},
      {"a flood it catches up with every 100 ms", 10us, 100ms, true},
      {"a flood it never catches up with", 10us, 0ns, true},
  };
  for (const Case& c : cases) {
    vindle_test::FakeClock clock;
    FloodGuard guard;
    const Instant start = clock.now();
    std::uint64_t sleeps = 0;
    Instant last_sleep = start;
    std::chrono::nanoseconds longest_awake{0};
    std::chrono::nanoseconds paused{0};
    std::size_t pauses = 0;
    const auto slept = [&] {
      ++sleeps;
      longest_awake = std::max<std::chrono::nanoseconds>(longest_awake, clock.now() - last_sleep);
      last_sleep = clock.now();
    };
    while (clock.now() - start < 2s) {
      clock.advance(c.step);
      if (c.waits_every > 0ns && clock.now() - last_sleep >= c.waits_every) slept();
      if (guard.due(clock.now()) && guard.must_pause(clock.now(), sleeps)) {
        ++pauses;
        slept();
        clock.advance(FLOOD_PAUSE);
        paused += FLOOD_PAUSE;
        guard.rested(clock.now(), sleeps);
      }
    }
    EXPECT_EQ(pauses > 0, c.pauses) << c.what;
    // Far below the CPU time a real-time thread may take without sleeping (RealtimeKit: 200 ms).
    EXPECT_LE(longest_awake, 2 * FLOOD_SLICE + c.step) << c.what;
    if (c.waits_every == 0ns) {
      EXPECT_GE(paused * 2, clock.now() - start - FLOOD_SLICE) << c.what;
    }
  }
}

TEST(VbanScan, ListsTheStreamsHeardDuringTheScan) {
  const std::uint16_t port = vindle_test::free_port();
  std::atomic<bool> sending = true;
  std::thread sender_thread([&] {
    UdpTestPeer sender;
    const SocketAddress to{IpAddress::loopback_v4(), port};
    const std::vector<std::uint8_t> garbage = {'V', 'B', 'A', 'N'};
    while (sending) {
      sender.send(packet_bytes("A"), to);
      sender.send(packet_bytes("B", 16, 1, Format::Int16), to);
      sender.send(garbage, to);
      std::this_thread::sleep_for(5ms);
    }
  });
  auto heard = scan_vban_port(IpAddress::loopback_v4(), port, 400ms);
  sending = false;
  sender_thread.join();
  ASSERT_TRUE(heard.ok()) << heard.error();
  // The sender starts before the scan binds, so which stream arrives first is a race: compare by name.
  auto streams = heard.value();
  std::sort(streams.begin(), streams.end(), [](const HeardStream& a, const HeardStream& b) { return a.name < b.name; });
  ASSERT_EQ(streams.size(), 2u);
  EXPECT_EQ(streams[0], (HeardStream{"A", "127.0.0.1", port, 48000, 2, Format::Float32}));
  EXPECT_EQ(streams[1], (HeardStream{"B", "127.0.0.1", port, 48000, 1, Format::Int16}));
}

TEST(VbanScan, FailsAtTheStartOnABusyPort) {
  UdpTestPeer holder;
  auto heard = scan_vban_port(IpAddress::loopback_v4(), holder.port(), 10ms);
  ASSERT_FALSE(heard.ok());
  EXPECT_EQ(heard.error(), "Address already in use (os error 98)");
}
