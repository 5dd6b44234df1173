// VBAN figures: building one packet and parsing plus converting one packet of each format; one
// mixer block sent as a stereo float32 stream; and receiver throughput with eight incoming
// stereo float32 48 kHz streams on 127.0.0.1 with no packet lost.

#include <array>
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "vindle_io/net/vban_port.hpp"
#include "vindle_io/net/vban_receiver.hpp"
#include "vindle_io/net/vban_sender.hpp"
#include "vindle_vban/packet.hpp"

using namespace vindle_io;
using vindle_vban::VbanPacket;

namespace {

constexpr std::uint32_t RATE = 48000;

const char* format_name(Format format) { return vindle_core::EnumInfo<Format>::names[static_cast<int>(format)].data(); }

// The largest stereo packet of a format, a tone below full scale.
VbanPacket stereo_packet(Format format) {
  VbanPacket packet;
  packet.name = "Bench";
  packet.channels = 2;
  packet.format = format;
  const std::size_t frames = vindle_vban::vban_frames_per_packet(2, format);
  for (std::size_t j = 0; j < 2 * frames; ++j) packet.samples.push_back(0.5f * static_cast<float>(j % 97) / 97.0f);
  return packet;
}

void BM_BuildPacket(benchmark::State& state) {
  const auto format = static_cast<Format>(state.range(0));
  const VbanPacket packet = stereo_packet(format);
  std::array<std::uint8_t, vindle_vban::VBAN_MAX_PACKET> datagram;
  for (auto _ : state) {
    auto built = vindle_vban::build_vban_datagram(vindle_vban::packet_view(packet), datagram);
    benchmark::DoNotOptimize(built);
    benchmark::ClobberMemory();
  }
  state.SetLabel(format_name(format));
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(packet.samples.size() / 2));
}

void BM_ParseAndConvertPacket(benchmark::State& state) {
  const auto format = static_cast<Format>(state.range(0));
  const std::vector<std::uint8_t> datagram = vindle_vban::build_vban_packet(stereo_packet(format)).value();
  VbanPacket packet;
  std::array<float, 2 * vindle_vban::VBAN_MAX_FRAMES> stereo;
  for (auto _ : state) {
    benchmark::DoNotOptimize(vindle_vban::parse_vban_into(datagram, packet));
    benchmark::DoNotOptimize(vban_to_stereo(packet.samples, packet.channels, stereo));
    benchmark::ClobberMemory();
  }
  state.SetLabel(format_name(format));
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(packet.samples.size() / 2));
}

void BM_SendBlockStereoFloat32(benchmark::State& state) {
  auto sink = UdpSocket::bind({IpAddress::loopback_v4(), 0});  // never read: the kernel drops what overflows
  vindle_core::VbanOut entry;
  entry.to = to_string(SocketAddress{IpAddress::loopback_v4(), sink.value().local_port().value()});
  entry.channels = 2;
  auto sender = new_vban_sender(entry, 0, IpAddress::loopback_v4(), RATE);
  std::array<std::array<float, BLOCK_FRAMES>, 4> planes{};
  planes[0].fill(0.25f);
  planes[1].fill(-0.25f);
  const BlockPlanes view = {planes[0].data(), planes[1].data(), planes[2].data(), planes[3].data()};
  for (auto _ : state) send_vban_block(sender.value(), view);
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(BLOCK_FRAMES));
}

// Eight streams into one receive port and its thread, sent as fast as the receiver takes them:
// the sender keeps at most WINDOW datagrams unprocessed, well inside the socket's buffer.
void BM_ReceiverThroughputEightStereoStreams(benchmark::State& state) {
  constexpr std::size_t STREAMS = 8;
  constexpr std::uint64_t WINDOW = 48;
  auto running = std::make_shared<std::atomic<bool>>(true);
  auto socket = bind_vban_port(IpAddress::loopback_v4(), 0);
  if (!socket || !set_vban_read_timeout(socket.value())) {
    state.SkipWithError("cannot bind the receive port");
    return;
  }
  const SocketAddress port{IpAddress::loopback_v4(), socket.value().local_port().value()};

  VbanPortWork work;
  work.port = port.port;
  work.socket = std::move(socket.value());
  work.running = running;
  work.mixer_wake = std::make_shared<MixerWake>();
  work.engine_rate = RATE;
  work.heard = new_heard_list();
  std::vector<RingConsumer> rings;
  std::vector<SharedStreamStats> stats;
  std::vector<UdpSocket> senders;
  std::vector<std::vector<std::uint8_t>> datagrams;
  for (std::size_t s = 0; s < STREAMS; ++s) {
    vindle_core::VbanIn entry;
    entry.name = "Stream" + std::to_string(s);
    entry.jitter_ms = 0;
    RingEnds ring = make_ring();
    rings.push_back(std::move(ring.consumer));
    stats.push_back(new_stream_stats(StreamDir::In, s, entry.name));
    work.receivers.push_back(new_vban_receiver(entry, std::nullopt, std::move(ring.producer), stats.back(), RATE));
    senders.push_back(std::move(UdpSocket::bind({IpAddress::loopback_v4(), 0}).value()));
    VbanPacket packet = stereo_packet(Format::Float32);
    packet.name = entry.name;
    datagrams.push_back(vindle_vban::build_vban_packet(packet).value());
  }
  std::thread receiver = std::move(start_vban_receiver(std::move(work)).value());

  auto processed = [&] {
    std::uint64_t total = 0;
    for (const auto& cell : stats) total += lock_stats(*cell)->packets;
    return total;
  };
  std::vector<float> drain(RING_FLOATS);
  std::uint64_t sent = 0;
  std::uint32_t counter = 0;
  for (auto _ : state) {
    for (std::size_t s = 0; s < STREAMS; ++s) {
      for (int b = 0; b < 4; ++b) datagrams[s][24 + b] = static_cast<std::uint8_t>(counter >> (8 * b));
      senders[s].send_to(datagrams[s], port);
      ++sent;
    }
    ++counter;
    while (sent - processed() > WINDOW) std::this_thread::yield();
    for (RingConsumer& ring : rings) ring.read(drain.data(), drain.size());
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (processed() < sent && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  running->store(false);
  receiver.join();

  std::uint64_t lost = 0, late = 0;
  for (const auto& cell : stats) {
    lost += lock_stats(*cell)->lost;
    late += lock_stats(*cell)->late;
  }
  if (processed() != sent || lost != 0 || late != 0) state.SkipWithError("packets were lost");
  state.SetItemsProcessed(static_cast<std::int64_t>(sent));
  // One stereo float32 48 kHz stream needs 48000 / (frames per full packet) packets a second.
  const double realtime_packets =
      STREAMS * RATE / static_cast<double>(vindle_vban::vban_frames_per_packet(2, Format::Float32));
  state.counters["x_realtime_8_streams"] =
      benchmark::Counter(static_cast<double>(sent) / realtime_packets, benchmark::Counter::kIsRate);
}

}  // namespace

BENCHMARK(BM_BuildPacket)->DenseRange(0, 4);
BENCHMARK(BM_ParseAndConvertPacket)->DenseRange(0, 4);
BENCHMARK(BM_SendBlockStereoFloat32);
BENCHMARK(BM_ReceiverThroughputEightStereoStreams)->UseRealTime()->MinTime(2.0);

BENCHMARK_MAIN();
