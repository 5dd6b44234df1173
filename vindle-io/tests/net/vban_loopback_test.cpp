// End to end on 127.0.0.1: the test peer (tools/vban_peer.py) sends a tone; a receiver thread
// plays it into a strip ring; a small stand-in for the mixer reads whole blocks from that ring
// and sends them back as a bus; the peer reports what came back.

#include <array>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "peer_tone.hpp"
#include "udp_test_peer.hpp"
#include "vindle_io/net/vban_port.hpp"
#include "vindle_io/net/vban_sender.hpp"

using namespace vindle_io;
using namespace std::chrono_literals;

TEST(VbanLoopback, PeerToneComesBackAsABusStream) {
  constexpr std::uint32_t RATE = 48000;
  auto running = std::make_shared<std::atomic<bool>>(true);
  auto wake = std::make_shared<MixerWake>();

  // Incoming: strip In 1 fed by the stream "Tone" on a free port.
  auto socket = bind_vban_port(IpAddress::loopback_v4(), 0);
  ASSERT_TRUE(socket.ok()) << socket.error();
  ASSERT_TRUE(set_vban_read_timeout(socket.value()).ok());
  const std::uint16_t in_port = socket.value().local_port().value();
  vindle_core::VbanIn entry;
  entry.name = "Tone";
  entry.jitter_ms = 20;
  RingEnds strip = make_ring();
  SharedStreamStats in_stats = new_stream_stats(StreamDir::In, 0, entry.name);
  VbanPortWork work;
  work.port = in_port;
  work.socket = std::move(socket.value());
  work.receivers.push_back(new_vban_receiver(entry, std::nullopt, std::move(strip.producer), in_stats, RATE));
  work.running = running;
  work.mixer_wake = wake;
  work.engine_rate = RATE;
  work.heard = new_heard_list();
  auto receiver = start_vban_receiver(std::move(work));
  ASSERT_TRUE(receiver.ok()) << receiver.error();

  // Outgoing: a mono int16 bus stream to the peer's listening port.
  const std::uint16_t out_port = vindle_test::UdpTestPeer().port();
  vindle_core::VbanOut out;
  out.to = "127.0.0.1:" + std::to_string(out_port);
  out.name = "Bus A1";
  out.format = Format::Int16;
  out.channels = 1;
  auto sender = new_vban_sender(out, 0, IpAddress::loopback_v4(), RATE);
  ASSERT_TRUE(sender.ok()) << sender.error();

  std::atomic<bool> peer_done = false;
  std::string report_text;
  std::thread peer([&] {
    report_text = vindle_test::run_peer_tone(in_port, out_port);
    peer_done = true;
  });

  // The mixer's part: one block whenever the strip ring holds one.
  std::array<float, 512> block;
  std::array<std::array<float, BLOCK_FRAMES>, 4> planes{};
  const BlockPlanes view = {planes[0].data(), planes[1].data(), planes[2].data(), planes[3].data()};
  std::size_t blocks = 0;
  while (!peer_done) {
    wake->expect(WAIT_FOR_ANY | strip_bit(0));
    wake->token().park_for(2ms);
    while (strip.consumer.fill() >= block.size()) {
      strip.consumer.read(block.data(), block.size());
      for (std::size_t j = 0; j < BLOCK_FRAMES; ++j) {
        planes[0][j] = block[2 * j];
        planes[1][j] = block[2 * j + 1];
      }
      send_vban_block(sender.value(), view);
      ++blocks;
    }
  }
  peer.join();
  running->store(false);
  receiver.value().join();

  const StreamRecord received = read_record(*in_stats);
  EXPECT_EQ(received.packets, vindle_test::PEER_TONE_PACKETS);
  EXPECT_EQ(received.lost, 0u);
  EXPECT_EQ(received.late, 0u);
  EXPECT_EQ(blocks, vindle_test::PEER_TONE_BLOCKS);

  vindle_test::expect_tone_came_back(report_text, blocks, RATE);
}
