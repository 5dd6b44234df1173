// Two network inputs of an engine in real time (127.0.0.1 only): In 1 carries a steady stream
// that loses 1 % of its packets, In 2 a stream that arrives in bursts a third faster than real
// time. A1, fed by In 1 alone, goes out as a VBAN stream of one packet per mixer block; its
// block rate and its silent blocks are measured where it arrives.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <optional>
#include <numbers>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "net/udp_test_peer.hpp"
#include "vindle_io/audio_host/null_host.hpp"
#include "vindle_io/engine.hpp"

using namespace vindle_io;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::uint32_t RATE = 48000;
constexpr std::size_t FRAMES = 256;  // per packet: one mixer block
constexpr double BLOCKS_PER_SECOND = RATE / static_cast<double>(FRAMES);
constexpr auto BLOCK_TIME = std::chrono::nanoseconds(1'000'000'000LL * FRAMES / RATE);

// Sends stereo int16 packets of a 440 Hz tone from its own thread.
class ToneSender {
 public:
  // Every packet_number for which drop() is true is skipped (still counted); burst packets go
  // out back to back, one burst every burst_period.
  ToneSender(std::string name, std::uint16_t port, std::function<bool(std::uint32_t)> drop, std::size_t burst,
             std::chrono::nanoseconds burst_period)
      : name_(std::move(name)), to_{IpAddress::loopback_v4(), port}, drop_(std::move(drop)), burst_(burst),
        period_(burst_period), thread_([this] { run(); }) {}
  ~ToneSender() {
    running_ = false;
    thread_.join();
  }

 private:
  void run() {
    vindle_test::UdpTestPeer socket;
    std::array<std::uint8_t, vindle_vban::VBAN_MAX_PACKET> datagram;
    std::vector<float> samples(2 * FRAMES);
    std::uint32_t counter = 0;
    std::uint64_t frame = 0;
    auto due = Clock::now();
    while (running_) {
      for (std::size_t k = 0; k < burst_; ++k, ++counter) {
        for (std::size_t j = 0; j < FRAMES; ++j, ++frame) {
          const auto value = static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * 440.0 * frame / RATE));
          samples[2 * j] = samples[2 * j + 1] = value;
        }
        if (drop_(counter)) continue;
        const auto built = vindle_vban::build_vban_datagram(
            {name_, samples, 2, RATE, counter, vindle_core::Format::Int16}, datagram);
        socket.socket().send_to(std::span<const std::uint8_t>(datagram.data(), built.size), to_);
      }
      due += period_;
      std::this_thread::sleep_until(due);
    }
  }

  std::string name_;
  SocketAddress to_;
  std::function<bool(std::uint32_t)> drop_;
  std::size_t burst_;
  std::chrono::nanoseconds period_;
  std::atomic<bool> running_{true};
  std::thread thread_;
};

struct BusBlock {
  std::chrono::nanoseconds arrival;  // when the kernel took the packet in
  std::uint32_t counter;             // the mixer's block number: one packet per block
  bool silent;
};

// A1's packets as they arrive, timed by the kernel on arrival: a listener held up by a busy
// machine does not bunch them.
class BusListener {
 public:
  BusListener() : fd_(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    socklen_t length = sizeof address;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    const int on = 1;
    EXPECT_EQ(setsockopt(fd_, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on), 0);
    const timeval timeout{0, 100'000};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  }
  ~BusListener() { close(fd_); }
  std::uint16_t port() const { return port_; }

  // The next packet, none after a tenth of a second without one.
  std::optional<BusBlock> next() {
    std::array<std::uint8_t, 2048> data;
    std::array<char, CMSG_SPACE(sizeof(timespec))> control;
    iovec io{data.data(), data.size()};
    msghdr message{};
    message.msg_iov = &io;
    message.msg_iovlen = 1;
    message.msg_control = control.data();
    message.msg_controllen = control.size();
    const ssize_t size = recvmsg(fd_, &message, 0);
    if (size <= 0) return std::nullopt;
    auto packet = vindle_vban::parse_vban_packet(std::span<const std::uint8_t>(data.data(), size));
    if (!packet) return std::nullopt;
    std::chrono::nanoseconds arrival{0};
    for (cmsghdr* c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c)) {
      if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS) {
        timespec when;
        std::memcpy(&when, CMSG_DATA(c), sizeof when);
        arrival = std::chrono::seconds(when.tv_sec) + std::chrono::nanoseconds(when.tv_nsec);
      }
    }
    const auto& samples = packet.value().samples;
    return BusBlock{arrival, packet.value().frame_counter,
                    std::all_of(samples.begin(), samples.end(), [](float x) { return x == 0; })};
  }

 private:
  int fd_;
  std::uint16_t port_ = 0;
};

}  // namespace

TEST(NetworkInputs, ABurstingInputCannotSpeedUpTheMixNorALostPacketSilenceIt) {
  BusListener a1_listener;
  std::uint16_t in_port = 0;
  {
    vindle_test::UdpTestPeer probe;
    in_port = probe.port();
  }

  vindle_core::Preset preset;
  preset.bind_ip = "127.0.0.1";
  preset.graph.strips[0].routes[0] = true;  // In 1 -> A1
  preset.graph.strips[1].routes[1] = true;  // In 2 -> A2
  for (std::uint64_t strip : {0, 1}) {
    vindle_core::VbanIn in;
    in.strip = strip;
    in.port = in_port;
    in.name = strip == 0 ? "Steady" : "Bursting";
    preset.vban_in.push_back(in);
  }
  vindle_core::VbanOut out;
  out.bus = 0;
  out.to = "127.0.0.1:" + std::to_string(a1_listener.port());
  out.name = "A1";
  out.format = vindle_core::Format::Int16;  // 256 stereo frames: one packet per block
  preset.vban_out.push_back(out);

  NullHost host;
  auto engine = start_engine(preset, new_shared_mix(preset.graph), host);
  ASSERT_TRUE(engine.ok()) << engine.error();
  ASSERT_TRUE(engine.value()->warnings.empty()) << engine.value()->warnings.front();

  std::vector<BusBlock> blocks;
  std::thread listener([&] {
    const auto end = Clock::now() + 7s;
    while (Clock::now() < end) {
      if (auto block = a1_listener.next()) blocks.push_back(*block);
    }
  });
  {
    // 1 % lost, never two in a row; 250 packets a second in bursts of eight.
    ToneSender steady("Steady", in_port, [](std::uint32_t n) { return n % 100 == 37; }, 1, BLOCK_TIME);
    ToneSender bursting("Bursting", in_port, [](std::uint32_t) { return false; }, 8, 32ms);
    listener.join();
  }

  // From the second second on, when both streams play.
  ASSERT_FALSE(blocks.empty());
  const auto from = blocks.front().arrival + 1s;
  const auto first = std::find_if(blocks.begin(), blocks.end(), [&](const BusBlock& b) { return b.arrival >= from; });
  const std::vector<BusBlock> measured(first, blocks.end());
  ASSERT_GT(measured.size(), 4 * BLOCKS_PER_SECOND) << "A1 made " << blocks.size() << " blocks in all";
  // Counted by the packets' numbers, so that a packet this end missed still counts.
  const double seconds = std::chrono::duration<double>(measured.back().arrival - measured.front().arrival).count();
  const double rate = static_cast<double>(measured.back().counter - measured.front().counter) / seconds;
  std::uint32_t busiest_second = 0;
  for (auto it = measured.begin(); it != measured.end(); ++it) {
    const auto end = std::find_if(it, measured.end(), [&](const BusBlock& b) { return b.arrival >= it->arrival + 1s; });
    busiest_second = std::max(busiest_second, std::prev(end)->counter - it->counter + 1);
  }
  const auto silent = std::count_if(measured.begin(), measured.end(), [](const BusBlock& b) { return b.silent; });
  const double silent_share = static_cast<double>(silent) / static_cast<double>(measured.size());
  std::printf("A1: %.1f blocks/s (real time %.1f), busiest second %u blocks, %.1f %% silent\n", rate,
              BLOCKS_PER_SECOND, busiest_second, 100 * silent_share);
  EXPECT_NEAR(rate, BLOCKS_PER_SECOND, BLOCKS_PER_SECOND * 0.02);
  // 2 % over the engine rate, and one block for the scheduling of the arrivals measured here.
  EXPECT_LE(static_cast<double>(busiest_second), BLOCKS_PER_SECOND * 1.02 + 1);
  // The lost packets' own blocks (1 %) and a little more; never the strip's stalls.
  EXPECT_LT(silent_share, 0.05);
}
