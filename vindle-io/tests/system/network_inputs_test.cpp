// Network inputs of an engine in real time (127.0.0.1 only), under streams that misbehave: one
// that loses packets beside one that arrives in bursts faster than real time, a packet of huge
// samples, forged packets that jump the frame counter, a flood of made-up stream names. A1 goes
// out as a VBAN stream of one packet per mixer block; its block rate, level and silent blocks
// are measured where it arrives.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <iterator>
#include <optional>
#include <numbers>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "eventually.hpp"
#include "net/udp_test_peer.hpp"
#include "vindle_io/audio_host/test_host.hpp"
#include "vindle_io/engine.hpp"

using namespace vindle_io;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::uint32_t RATE = 48000;
constexpr std::size_t FRAMES = 256;  // per packet: one mixer block
constexpr double BLOCKS_PER_SECOND = RATE / static_cast<double>(FRAMES);
constexpr auto BLOCK_TIME = std::chrono::nanoseconds(1'000'000'000LL * FRAMES / RATE);

// What a ToneSender sends: a 440 Hz stereo tone in packets of `frames`, `burst` packets back to
// back every `period`. Every packet number for which drop() is true is skipped (still counted);
// tamper() may change a packet's bytes before it goes.
struct ToneSpec {
  std::string name;
  std::uint16_t port = 0;
  vindle_core::Format format = vindle_core::Format::Int16;
  std::size_t frames = FRAMES;
  float amplitude = 0.5f;
  std::function<bool(std::uint32_t)> drop = [](std::uint32_t) { return false; };
  std::size_t burst = 1;
  std::chrono::nanoseconds period = BLOCK_TIME;
  std::function<void(std::uint32_t, std::span<std::uint8_t>)> tamper = [](std::uint32_t, std::span<std::uint8_t>) {};
};

// Sends a ToneSpec's packets from its own thread.
class ToneSender {
 public:
  explicit ToneSender(ToneSpec spec) : spec_(std::move(spec)), thread_([this] { run(); }) {}
  ~ToneSender() {
    running_ = false;
    thread_.join();
  }
  // The number of the packet sent last.
  std::uint32_t last_counter() const { return last_counter_.load(); }

 private:
  void run() {
    vindle_test::UdpTestPeer socket;
    const SocketAddress to{IpAddress::loopback_v4(), spec_.port};
    std::array<std::uint8_t, vindle_vban::VBAN_MAX_PACKET> datagram;
    std::vector<float> samples(2 * spec_.frames);
    std::uint32_t counter = 0;
    std::uint64_t frame = 0;
    auto due = Clock::now();
    while (running_) {
      for (std::size_t k = 0; k < spec_.burst; ++k, ++counter) {
        for (std::size_t j = 0; j < spec_.frames; ++j, ++frame) {
          const auto value =
              static_cast<float>(spec_.amplitude * std::sin(2 * std::numbers::pi * 440.0 * frame / RATE));
          samples[2 * j] = samples[2 * j + 1] = value;
        }
        if (spec_.drop(counter)) continue;
        const auto built =
            vindle_vban::build_vban_datagram({spec_.name, samples, 2, RATE, counter, spec_.format}, datagram);
        spec_.tamper(counter, std::span<std::uint8_t>(datagram.data(), built.size));
        socket.socket().send_to(std::span<const std::uint8_t>(datagram.data(), built.size), to);
        last_counter_ = counter;
      }
      due += spec_.period;
      std::this_thread::sleep_until(due);
    }
  }

  ToneSpec spec_;
  std::atomic<std::uint32_t> last_counter_{0};
  std::atomic<bool> running_{true};
  std::thread thread_;
};

struct BusBlock {
  std::chrono::nanoseconds arrival;  // when the kernel took the packet in (the system clock)
  std::uint32_t counter;             // the mixer's block number: one packet per block
  bool silent;
  float peak;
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
    float peak = 0.0f;
    for (float x : samples) peak = std::max(peak, std::fabs(x));
    return BusBlock{arrival, packet.value().frame_counter,
                    std::all_of(samples.begin(), samples.end(), [](float x) { return x == 0; }), peak};
  }

 private:
  int fd_;
  std::uint16_t port_ = 0;
};

// In 1 (and In 2) from the named streams on one port, In 1 to A1, A1 out to the listener as
// int16 (256 stereo frames: one packet per block).
vindle_core::Preset network_preset(std::uint16_t in_port, const std::vector<std::string>& names,
                                   std::uint16_t a1_port) {
  vindle_core::Preset preset;
  preset.bind_ip = "127.0.0.1";
  preset.graph.strips[0].routes[0] = true;  // In 1 -> A1
  preset.graph.strips[1].routes[1] = true;  // In 2 -> A2
  for (std::uint64_t strip = 0; strip < names.size(); ++strip) {
    vindle_core::VbanIn in;
    in.strip = strip;
    in.port = in_port;
    in.name = names[strip];
    preset.vban_in.push_back(in);
  }
  vindle_core::VbanOut out;
  out.bus = 0;
  out.to = "127.0.0.1:" + std::to_string(a1_port);
  out.name = "A1";
  out.format = vindle_core::Format::Int16;
  preset.vban_out.push_back(out);
  return preset;
}

// A1's blocks as they arrive for the given time, collected on a thread of their own.
class BusRecording {
 public:
  BusRecording(BusListener& listener, std::chrono::nanoseconds duration)
      : thread_([this, &listener, duration] {
          const auto end = Clock::now() + duration;
          while (Clock::now() < end) {
            if (auto block = listener.next()) blocks_.push_back(*block);
          }
        }) {}
  ~BusRecording() {
    if (thread_.joinable()) thread_.join();
  }
  // Waits for the end of the recording.
  const std::vector<BusBlock>& blocks() {
    if (thread_.joinable()) thread_.join();
    return blocks_;
  }

 private:
  std::vector<BusBlock> blocks_;
  std::thread thread_;
};

// One stereo int16 packet from a socket of the test's, beside the streams the senders send.
void send_packet(vindle_test::UdpTestPeer& from, std::uint16_t port, const std::string& name,
                 std::span<const float> samples, std::uint32_t counter) {
  std::array<std::uint8_t, vindle_vban::VBAN_MAX_PACKET> datagram;
  const auto built =
      vindle_vban::build_vban_datagram({name, samples, 2, RATE, counter, vindle_core::Format::Int16}, datagram);
  from.send(std::span<const std::uint8_t>(datagram.data(), built.size), {IpAddress::loopback_v4(), port});
}

std::chrono::nanoseconds system_now() { return std::chrono::system_clock::now().time_since_epoch(); }

std::vector<BusBlock> between(const std::vector<BusBlock>& blocks, std::chrono::nanoseconds from,
                              std::chrono::nanoseconds to) {
  std::vector<BusBlock> inside;
  std::copy_if(blocks.begin(), blocks.end(), std::back_inserter(inside),
               [&](const BusBlock& b) { return b.arrival >= from && b.arrival < to; });
  return inside;
}

double silent_share(const std::vector<BusBlock>& blocks) {
  const auto silent = std::count_if(blocks.begin(), blocks.end(), [](const BusBlock& b) { return b.silent; });
  return blocks.empty() ? 1.0 : static_cast<double>(silent) / static_cast<double>(blocks.size());
}

std::unique_ptr<Engine> start(const vindle_core::Preset& preset, TestHost& host) {
  auto engine = start_engine(preset, new_shared_mix(preset.graph), host);
  EXPECT_TRUE(engine.ok()) << engine.error();
  if (!engine.ok()) return nullptr;
  EXPECT_TRUE(engine.value()->warnings().empty()) << engine.value()->warnings().front();
  return std::move(engine).value();
}

// An engine on the named streams of one port, and the listener of its A1.
struct NetworkEngine {
  explicit NetworkEngine(const std::vector<std::string>& names,
                         const std::function<void(vindle_core::Preset&)>& adjust = [](vindle_core::Preset&) {}) {
    auto preset = network_preset(in_port, names, a1_listener.port());
    adjust(preset);
    engine = start(preset, host);
  }
  BusListener a1_listener;
  const std::uint16_t in_port = vindle_test::free_port();
  TestHost host;
  std::unique_ptr<Engine> engine;
};

}  // namespace

TEST(NetworkInputs, ABurstingInputCannotSpeedUpTheMixNorALostPacketSilenceIt) {
  NetworkEngine rig({"Steady", "Bursting"});
  ASSERT_TRUE(rig.engine);
  const std::uint16_t in_port = rig.in_port;

  std::vector<BusBlock> blocks;
  {
    BusRecording recording(rig.a1_listener, 7s);
    // 1 % lost, never two in a row; 250 packets a second in bursts of eight.
    ToneSender steady({.name = "Steady", .port = in_port, .drop = [](std::uint32_t n) { return n % 100 == 37; }});
    ToneSender bursting({.name = "Bursting", .port = in_port, .burst = 8, .period = 32ms});
    blocks = recording.blocks();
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
  const double silent = silent_share(measured);
  std::printf("A1: %.1f blocks/s (real time %.1f), busiest second %u blocks, %.1f %% silent\n", rate,
              BLOCKS_PER_SECOND, busiest_second, 100 * silent);
  EXPECT_NEAR(rate, BLOCKS_PER_SECOND, BLOCKS_PER_SECOND * 0.02);
  // 2 % over the engine rate, and one block for the scheduling of the arrivals measured here.
  EXPECT_LE(static_cast<double>(busiest_second), BLOCKS_PER_SECOND * 1.02 + 1);
  // The lost packets' own blocks (1 %) and a little more; never the strip's stalls.
  EXPECT_LT(silent, 0.05);
}

TEST(NetworkInputs, APacketOfHugeSamplesIsForgottenWithinTheCompressorsRelease) {
  NetworkEngine rig({"Quiet"}, [](vindle_core::Preset& preset) {
    preset.graph.strips[0].comp.enabled = true;   // threshold -20 dB, release 100 ms
    preset.graph.buses[0].limiter.enabled = true;  // ceiling -1 dB, release 50 ms
  });
  ASSERT_TRUE(rig.engine);

  // Float samples, 128 frames a packet (256 would not fit one); a -26 dBFS tone, below the
  // compressor's threshold. After 1.5 s, one packet of 3e38.
  constexpr std::size_t PACKET_FRAMES = 128;
  constexpr std::uint32_t HUGE_PACKET = static_cast<std::uint32_t>(1.5 * RATE / PACKET_FRAMES);
  BusRecording recording(rig.a1_listener, 4500ms);
  ToneSender quiet({.name = "Quiet",
                    .port = rig.in_port,
                    .format = vindle_core::Format::Float32,
                    .frames = PACKET_FRAMES,
                    .amplitude = 0.05f,
                    .period = BLOCK_TIME * PACKET_FRAMES / FRAMES,
                    .tamper = [](std::uint32_t counter, std::span<std::uint8_t> datagram) {
                      // Written over the encoded samples: an encoder keeps its samples in range.
                      if (counter != HUGE_PACKET) return;
                      const float huge = 3e38f;
                      for (std::size_t at = vindle_vban::VBAN_HEADER_SIZE; at + 4 <= datagram.size(); at += 4) {
                        std::memcpy(datagram.data() + at, &huge, 4);
                      }
                    }});
  const std::vector<BusBlock>& blocks = recording.blocks();

  ASSERT_GT(blocks.size(), 2 * BLOCKS_PER_SECOND);
  const auto start_at = blocks.front().arrival;
  std::vector<float> before;
  for (const BusBlock& b : between(blocks, start_at + 500ms, start_at + 1300ms)) before.push_back(b.peak);
  ASSERT_FALSE(before.empty());
  std::nth_element(before.begin(), before.begin() + before.size() / 2, before.end());
  const float reference = before[before.size() / 2];
  ASSERT_GT(reference, 0.02f);
  const auto hit = std::find_if(blocks.begin(), blocks.end(), [&](const BusBlock& b) {
    return b.arrival > start_at + 1300ms && b.peak > 4 * reference;
  });
  ASSERT_NE(hit, blocks.end()) << "the huge packet never reached A1";
  // From a second after it on, A1 plays the tone at its level again (within 1 dB), but for a
  // dropout or two a busy machine may bring.
  const std::vector<BusBlock> after = between(blocks, hit->arrival + 1s, hit->arrival + 2s);
  ASSERT_GT(after.size(), BLOCKS_PER_SECOND / 2);
  const auto at_level = std::count_if(after.begin(), after.end(), [&](const BusBlock& b) {
    return std::fabs(20 * std::log10(std::max(b.peak, 1e-9f) / reference)) < 1.0;
  });
  EXPECT_GT(static_cast<double>(at_level), 0.9 * static_cast<double>(after.size()))
      << at_level << " of " << after.size() << " blocks at the tone's level (peak " << reference << ")";
}

TEST(NetworkInputs, ForgedPacketsThatJumpTheCounterDoNotMuteTheStream) {
  NetworkEngine rig({"Steady"});
  ASSERT_TRUE(rig.engine);

  BusRecording recording(rig.a1_listener, 4s);
  ToneSender steady({.name = "Steady", .port = rig.in_port});
  std::this_thread::sleep_for(1500ms);
  // Four packets of the stream's name whose counter runs 1,000 ahead, from another socket.
  vindle_test::UdpTestPeer forger;
  const std::uint32_t ahead = steady.last_counter() + 1000;
  const std::vector<float> silence(2 * FRAMES, 0.0f);
  const auto forged_at = system_now();
  for (std::uint32_t k = 0; k < 4; ++k) send_packet(forger, rig.in_port, "Steady", silence, ahead + k);
  const std::vector<BusBlock>& blocks = recording.blocks();

  const std::vector<BusBlock> after = between(blocks, forged_at, forged_at + 2s);
  ASSERT_GT(after.size(), BLOCKS_PER_SECOND);
  EXPECT_LT(silent_share(after), 0.05);
  const StreamRecord stats = read_record(*rig.engine->stream_stats().at(0));
  // The forged packets count as out of order; the stream lost nothing to them.
  EXPECT_LT(stats.lost, 20u);
  EXPECT_GE(stats.late, 4u);
}

TEST(NetworkInputs, AFloodOfMadeUpNamesLeavesRoomInTheHeardListForARealStream) {
  NetworkEngine rig({"Steady"});
  ASSERT_TRUE(rig.engine);
  const std::uint16_t in_port = rig.in_port;
  const auto listed = [&](const std::string& name) {
    const auto heard = rig.engine->heard();
    return std::any_of(heard.begin(), heard.end(), [&](const HeardStream& s) { return s.name == name; });
  };

  ToneSender steady({.name = "Steady", .port = in_port});
  ASSERT_TRUE(vindle_test::eventually([&] { return listed("Steady"); }));
  vindle_test::UdpTestPeer junk;
  const std::vector<float> samples(2 * 16, 0.1f);
  const auto send_named = [&](const std::string& name) { send_packet(junk, in_port, name, samples, 0); };
  for (int i = 0; i < 100; ++i) send_named("junk" + std::to_string(i));
  ASSERT_TRUE(vindle_test::eventually([&] { return listed("junk99"); }));
  send_named("Late Mic");
  EXPECT_TRUE(vindle_test::eventually([&] { return listed("Late Mic"); })) << "a new stream is never listed";
  // The real stream, pushed out by the burst of names if it came between two of its packets,
  // is back with its next one.
  EXPECT_TRUE(vindle_test::eventually([&] { return listed("Steady"); }));
  EXPECT_LE(rig.engine->heard().size(), HEARD_LIMIT);
}
