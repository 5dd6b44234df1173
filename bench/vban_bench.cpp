// VBAN figures: building one packet and parsing plus converting one packet of each format; one
// mixer block sent as a stereo float32 stream; the receive thread's work on one datagram of
// eight streams; and receiver throughput with eight incoming
// stereo float32 48 kHz streams on 127.0.0.1 with no packet lost, beside the same datagrams
// taken by a bare recvfrom loop (the peer: what loopback UDP delivers to one thread at all).

#include <pthread.h>
#include <time.h>

#include <array>
#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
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

// The processor time a running thread has used so far, in nanoseconds.
double thread_cpu_ns(std::thread& thread) {
  clockid_t clock;
  timespec used{};
  if (pthread_getcpuclockid(thread.native_handle(), &clock) != 0 || clock_gettime(clock, &used) != 0) return 0;
  return static_cast<double>(used.tv_sec) * 1e9 + static_cast<double>(used.tv_nsec);
}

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

// What the receive thread does with one datagram of eight streams once it has it: parse, list
// the stream, match, statistics, reorder, ring. No socket, so a busy machine barely moves it.
void BM_TakeDatagramEightStereoStreams(benchmark::State& state) {
  constexpr std::size_t STREAMS = 8;
  HeardList heard;
  HeardRecorder recorder(heard);
  std::vector<VbanReceiver> receivers;
  std::vector<RingConsumer> rings;
  std::vector<std::vector<std::uint8_t>> datagrams;
  for (std::size_t s = 0; s < STREAMS; ++s) {
    vindle_core::VbanIn entry;
    entry.name = "Stream" + std::to_string(s);
    entry.jitter_ms = 0;
    RingEnds ring = make_ring();
    rings.push_back(std::move(ring.consumer));
    receivers.push_back(new_vban_receiver(entry, std::nullopt, std::move(ring.producer),
                                          new_stream_stats(StreamDir::In, s, entry.name), RATE));
    VbanPacket packet = stereo_packet(Format::Float32);
    packet.name = entry.name;
    datagrams.push_back(vindle_vban::build_vban_packet(packet).value());
  }
  const SocketAddress from{IpAddress::loopback_v4(), 50000};
  VbanPacket scratch;
  scratch.samples.reserve(VBAN_DATAGRAM_BUFFER);
  std::vector<float> drain(RING_FLOATS);
  std::uint32_t counter = 0;
  for (auto _ : state) {
    const Instant now = steady_clock().now();
    for (std::size_t s = 0; s < STREAMS; ++s) {
      for (int b = 0; b < 4; ++b) datagrams[s][24 + b] = static_cast<std::uint8_t>(counter >> (8 * b));
      benchmark::DoNotOptimize(take_vban_datagram(datagrams[s], from, 6980, RATE, receivers, recorder, scratch, now));
    }
    ++counter;
    for (RingConsumer& ring : rings) ring.read(drain.data(), drain.size());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(STREAMS));
}

// Eight stereo float32 streams sent to one port as fast as its reader takes them: the senders
// keep at most WINDOW datagrams unread, well inside the socket's buffer. taken() counts what
// the reader has finished with.
class EightStreams {
 public:
  static constexpr std::size_t STREAMS = 8;
  static constexpr std::uint64_t WINDOW = 48;

  explicit EightStreams(std::uint16_t port) : to_{IpAddress::loopback_v4(), port} {
    for (std::size_t s = 0; s < STREAMS; ++s) {
      senders_.push_back(std::move(UdpSocket::bind({IpAddress::loopback_v4(), 0}).value()));
      VbanPacket packet = stereo_packet(Format::Float32);
      packet.name = stream_name(s);
      datagrams_.push_back(vindle_vban::build_vban_packet(packet).value());
    }
  }
  static std::string stream_name(std::size_t s) { return "Stream" + std::to_string(s); }

  // One packet of every stream, then waits until the reader is within the window.
  template <class Taken>
  void send_round(const Taken& taken) {
    for (std::size_t s = 0; s < STREAMS; ++s) {
      for (int b = 0; b < 4; ++b) datagrams_[s][24 + b] = static_cast<std::uint8_t>(counter_ >> (8 * b));
      senders_[s].send_to(datagrams_[s], to_);
      ++sent_;
    }
    ++counter_;
    while (sent_ - taken() > WINDOW) std::this_thread::yield();
  }
  template <class Taken>
  bool wait_for_all(const Taken& taken) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (taken() < sent_ && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    return taken() == sent_;
  }
  std::uint64_t sent() const { return sent_; }

  // reader_cpu_ns: the processor time the reading thread spent on the datagrams sent, which a
  // busy machine disturbs less than the rate.
  void report(benchmark::State& state, double reader_cpu_ns) const {
    state.SetItemsProcessed(static_cast<std::int64_t>(sent_));
    state.counters["reader_ns_per_packet"] = reader_cpu_ns / static_cast<double>(std::max<std::uint64_t>(sent_, 1));
    // One stereo float32 48 kHz stream needs 48000 / (frames per full packet) packets a second.
    const double realtime_packets =
        STREAMS * RATE / static_cast<double>(vindle_vban::vban_frames_per_packet(2, Format::Float32));
    state.counters["x_realtime_8_streams"] =
        benchmark::Counter(static_cast<double>(sent_) / realtime_packets, benchmark::Counter::kIsRate);
  }

 private:
  SocketAddress to_;
  std::vector<UdpSocket> senders_;
  std::vector<std::vector<std::uint8_t>> datagrams_;
  std::uint64_t sent_ = 0;
  std::uint32_t counter_ = 0;
};

// The receive port and its thread with eight receivers, one per stream.
void BM_ReceiverThroughputEightStereoStreams(benchmark::State& state) {
  auto running = std::make_shared<std::atomic<bool>>(true);
  auto socket = bind_vban_port(IpAddress::loopback_v4(), 0);
  if (!socket || !set_vban_read_timeout(socket.value())) {
    state.SkipWithError("cannot bind the receive port");
    return;
  }
  EightStreams streams(socket.value().local_port().value());

  VbanPortWork work;
  work.port = socket.value().local_port().value();
  work.socket = std::move(socket.value());
  work.running = running;
  work.mixer_wake = std::make_shared<MixerWake>();
  work.engine_rate = RATE;
  work.heard = new_heard_list();
  std::vector<RingConsumer> rings;
  std::vector<SharedStreamStats> stats;
  for (std::size_t s = 0; s < EightStreams::STREAMS; ++s) {
    vindle_core::VbanIn entry;
    entry.name = EightStreams::stream_name(s);
    entry.jitter_ms = 0;
    RingEnds ring = make_ring();
    rings.push_back(std::move(ring.consumer));
    stats.push_back(new_stream_stats(StreamDir::In, s, entry.name));
    work.receivers.push_back(new_vban_receiver(entry, std::nullopt, std::move(ring.producer), stats.back(), RATE));
  }
  std::thread receiver = std::move(start_vban_receiver(std::move(work)).value());
  const double reader_cpu_start = thread_cpu_ns(receiver);

  auto processed = [&] {
    std::uint64_t total = 0;
    for (const auto& cell : stats) total += cell->packets.load(std::memory_order_acquire);
    return total;
  };
  std::vector<float> drain(RING_FLOATS);
  for (auto _ : state) {
    streams.send_round(processed);
    for (RingConsumer& ring : rings) ring.read(drain.data(), drain.size());
  }
  const bool all_taken = streams.wait_for_all(processed);
  const double reader_cpu_ns = thread_cpu_ns(receiver) - reader_cpu_start;
  running->store(false);
  receiver.join();

  std::uint64_t lost = 0, late = 0;
  for (const auto& cell : stats) {
    lost += cell->lost.load();
    late += cell->late.load();
  }
  if (!all_taken || lost != 0 || late != 0) state.SkipWithError("packets were lost");
  streams.report(state, reader_cpu_ns);
}

// The peer: the same datagrams read by a thread that only calls recvfrom on a socket set up as
// the receive port's, and counts them.
void BM_RawUdpThroughputEightStereoStreams(benchmark::State& state) {
  auto socket = bind_vban_port(IpAddress::loopback_v4(), 0);
  if (!socket || !set_vban_read_timeout(socket.value())) {
    state.SkipWithError("cannot bind the receive port");
    return;
  }
  EightStreams streams(socket.value().local_port().value());
  std::atomic<bool> running{true};
  std::atomic<std::uint64_t> received{0};
  std::thread reader([&, port = std::move(socket.value())]() mutable {
    std::array<std::uint8_t, VBAN_DATAGRAM_BUFFER> buffer;
    std::uint64_t count = 0;
    while (running.load(std::memory_order_acquire)) {
      if (port.receive(buffer).kind != UdpSocket::Received::Kind::Datagram) continue;
      received.store(++count, std::memory_order_release);
    }
  });
  const double reader_cpu_start = thread_cpu_ns(reader);
  auto taken = [&] { return received.load(std::memory_order_acquire); };
  for (auto _ : state) streams.send_round(taken);
  const bool all_taken = streams.wait_for_all(taken);
  const double reader_cpu_ns = thread_cpu_ns(reader) - reader_cpu_start;
  running.store(false);
  reader.join();
  if (!all_taken) state.SkipWithError("packets were lost");
  streams.report(state, reader_cpu_ns);
}

}  // namespace

BENCHMARK(BM_BuildPacket)->DenseRange(0, 4);
BENCHMARK(BM_ParseAndConvertPacket)->DenseRange(0, 4);
BENCHMARK(BM_SendBlockStereoFloat32);
BENCHMARK(BM_TakeDatagramEightStereoStreams);
BENCHMARK(BM_ReceiverThroughputEightStereoStreams)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_RawUdpThroughputEightStereoStreams)->UseRealTime()->MinTime(2.0);

BENCHMARK_MAIN();
