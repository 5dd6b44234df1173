// Engines whose strips are fed over the network (127.0.0.x only): the test peer's tone through
// a receiver thread, the real mixer thread and an outgoing bus stream back to the peer; the
// jitter reserves and the adapter address that an engine hands its streams.

#include <array>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "peer_tone.hpp"
#include "udp_test_peer.hpp"
#include "vindle_io/audio_host/test_host.hpp"
#include "vindle_io/engine.hpp"
#include "vindle_io/engine_status.hpp"

using namespace vindle_io;
using namespace std::chrono_literals;

using vindle_test::eventually;

namespace {

// One datagram of stereo int16 silence, 256 frames: 512 floats once it is in a strip ring.
std::vector<std::uint8_t> block_packet(const std::string& name, std::uint32_t counter) {
  vindle_vban::VbanPacket packet;
  packet.name = name;
  packet.channels = 2;
  packet.format = Format::Int16;
  packet.frame_counter = counter;
  packet.samples.assign(2 * 256, 0.0f);
  return vindle_vban::build_vban_packet(packet).value();
}

}  // namespace

TEST(EngineVban, APeersToneComesBackThroughTheMixerThread) {
  constexpr std::uint32_t RATE = 48000;
  std::uint16_t in_port = 0;  // two different ports, free a moment ago
  std::uint16_t out_port = 0;
  {
    vindle_test::UdpTestPeer in_probe, out_probe;
    in_port = in_probe.port();
    out_port = out_probe.port();
  }

  vindle_core::Preset preset;
  preset.bind_ip = "127.0.0.1";
  preset.graph.strips[0].routes[0] = true;
  vindle_core::VbanIn in;
  in.strip = 0;
  in.port = in_port;
  in.name = "Tone";
  preset.vban_in.push_back(in);
  vindle_core::VbanOut out;
  out.bus = 0;
  out.to = "127.0.0.1:" + std::to_string(out_port);
  out.name = "Bus A1";
  out.format = Format::Int16;
  out.channels = 1;
  preset.vban_out.push_back(out);
  TestHost no_devices;
  auto mix = new_shared_mix(preset.graph);
  auto engine = start_engine(preset, mix, no_devices);
  ASSERT_TRUE(engine.ok()) << engine.error();
  ASSERT_EQ(engine.value()->thread_count(), 2u);

  const std::string report_text = vindle_test::run_peer_tone(in_port, out_port);
  const Meters meters = take_meters(*mix);
  const EngineStatus status = engine_status(engine.value().get(), std::nullopt, "", steady_clock().now());
  engine.value().reset();

  ASSERT_EQ(status.net.size(), 2u);
  EXPECT_EQ(status.net[0].dir, "in");
  EXPECT_EQ(status.net[0].packets, vindle_test::PEER_TONE_PACKETS);
  EXPECT_EQ(status.net[0].lost, 0u);
  // The mixer plays the strip no faster than real time, so when the peer is held up and then
  // sends a burst, the receiver leaves the surplus out in whole packets, counted late (the last
  // packet is shorter). Every block made of what was kept is mixed and sent back; a centred
  // strip folds back to itself.
  using vindle_test::PEER_TONE_FRAMES, vindle_test::PEER_TONE_PACKET_FRAMES;
  const std::uint64_t left_out = status.net[0].late;
  ASSERT_LT(left_out, vindle_test::PEER_TONE_PACKETS / 2) << "the receiver left out most of a stream on time";
  const std::uint64_t fewest = (PEER_TONE_FRAMES - left_out * PEER_TONE_PACKET_FRAMES) / 256;
  const std::uint64_t last_packet_frames = PEER_TONE_FRAMES % PEER_TONE_PACKET_FRAMES;
  const std::uint64_t most =
      left_out == 0 ? fewest
                    : (PEER_TONE_FRAMES - (left_out - 1) * PEER_TONE_PACKET_FRAMES - last_packet_frames) / 256;
  EXPECT_EQ(status.net[1].dir, "out");
  const std::uint64_t blocks = status.net[1].packets;
  EXPECT_GE(blocks, fewest);
  EXPECT_LE(blocks, most);
  vindle_test::expect_tone_came_back(report_text, blocks, RATE, left_out);

  EXPECT_NEAR(meters.strips[0], 0.5f, 0.001f);
  EXPECT_NEAR(meters.buses[0], 0.5f, 0.001f);
  ASSERT_EQ(status.heard.size(), 1u);
  EXPECT_EQ(status.heard[0], (HeardStream{"Tone", "127.0.0.1", in_port, RATE, 2, Format::Float32}));
}

TEST(EngineVban, StreamsGetTheirJitterReservesAndTheChosenAdapter) {
  // 127.0.0.2 is this machine too, but a socket bound to it hears nothing sent to 127.0.0.1.
  const IpAddress adapter = parse_ip("127.0.0.2").value();
  if (!UdpSocket::bind({adapter, 0})) GTEST_SKIP() << "127.0.0.2 cannot be bound here";
  vindle_test::UdpTestPeer peer;
  const std::uint16_t port = vindle_test::UdpTestPeer().port();

  vindle_core::Preset preset;
  preset.bind_ip = "127.0.0.2";
  const std::pair<const char*, std::uint32_t> entries[] = {{"A", 20}, {"B", 0}, {"C", 4294967295u}};
  for (std::size_t k = 0; k < 3; ++k) {
    vindle_core::VbanIn in;
    in.strip = k;
    in.port = port;
    in.name = entries[k].first;
    in.jitter_ms = entries[k].second;
    preset.vban_in.push_back(in);
  }
  vindle_core::VbanOut out;
  out.to = peer.address_text();
  preset.vban_out.push_back(out);
  TestHost no_devices;
  auto setup = set_up_engine(preset, no_devices);
  ASSERT_TRUE(setup.ok()) << setup.error();
  EngineSetup& engine = setup.value();
  EXPECT_EQ(engine.engine->thread_count(), 1u);  // one port, one receiver thread

  const SocketAddress engine_port{adapter, port};
  const auto packets_of = [&](std::size_t k) { return engine.engine->stream_stats()[k]->packets.load(); };
  const auto ring_of = [&](std::size_t k) { return engine.mixer_io.strip_inputs[k].fill(); };
  // Sent to the other loopback address: never heard.
  peer.send(block_packet("A", 0), {IpAddress::loopback_v4(), port});
  // 20 ms at 48000 Hz: 1920 floats are held back, released with the fourth block.
  for (std::uint32_t n = 0; n < 3; ++n) peer.send(block_packet("A", n), engine_port);
  ASSERT_TRUE(eventually([&] { return packets_of(0) == 3; }));
  EXPECT_EQ(ring_of(0), 0u);
  peer.send(block_packet("A", 3), engine_port);
  // The receiver counts a packet only after it has put what the packet released into the ring:
  // the ring can hold all four blocks a moment before the count says four, so wait for the count.
  ASSERT_TRUE(eventually([&] { return packets_of(0) == 4; }));
  EXPECT_EQ(ring_of(0), 4 * 512u);
  // No reserve: the first block goes straight to the ring.
  peer.send(block_packet("B", 0), engine_port);
  ASSERT_TRUE(eventually([&] { return ring_of(1) == 512u; }));
  // A reserve far beyond 16384 frames is capped there (32768 floats, reached with the 64th block).
  for (std::uint32_t n = 0; n < 63; ++n) peer.send(block_packet("C", n), engine_port);
  ASSERT_TRUE(eventually([&] { return packets_of(2) == 63; }));
  EXPECT_EQ(ring_of(2), 0u);
  peer.send(block_packet("C", 63), engine_port);
  ASSERT_TRUE(eventually([&] { return ring_of(2) == 32768u; }));

  // The outgoing stream leaves from the chosen adapter.
  std::array<std::array<float, BLOCK_FRAMES>, 4> silence{};
  send_vban_block(engine.mixer_io.senders.at(0),
                  {silence[0].data(), silence[1].data(), silence[2].data(), silence[3].data()});
  std::array<std::uint8_t, 2048> buffer;
  const UdpSocket::Received received = peer.socket().receive(buffer);
  ASSERT_EQ(received.kind, UdpSocket::Received::Kind::Datagram);
  EXPECT_EQ(to_string(received.from.ip), "127.0.0.2");
}
