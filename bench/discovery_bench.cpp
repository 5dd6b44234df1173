// LAN discovery and the control of other PCs on loopback (Google Benchmark; run by hand):
//   Responder/probes   probes answered per second by the responder, 16 in flight at a time, and
//                      the allocations made while answering them (the whole process counted)
//   PcCall/state       one call_pc asking our own phone remote (the Linux backend's, on
//                      127.0.0.1) for its state; the median of all calls is reported as median_ms
// The scan of 250 answering addresses needs network namespaces: bench/discovery_namespace_bench.sh.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <vector>

#include "discover/peer_json.hpp"
#include "discover/responder.hpp"
#include "linux/linux_platform.hpp"
#include "pcs/call_pc.hpp"
#include "sim/sim_backends.hpp"
#include "vindle_app/app.hpp"
#include "vindle_io/net/udp_socket.hpp"
#include "vindle_testing/allocation_counter.hpp"

namespace {

using namespace std::chrono_literals;
using vindle_io::IpAddress;
using vindle_io::UdpSocket;

constexpr int IN_FLIGHT = 16;

// Each iteration sends a full batch before reading any reply, which keeps up to IN_FLIGHT probes
// waiting at the responder.
void ResponderProbes(benchmark::State& state) {
  // Port 0 lets the system pick a free port; the result carries the port the probes are then sent
  // to.
  auto started = vindle::discover::start_responder(
      IpAddress::loopback_v4(), 0, std::make_shared<std::atomic<bool>>(true),
      vindle::discover::peer_json(vindle::discover::this_pc("Auravindle PC", "0.1.1")));
  if (!started) return state.SkipWithError(started.error().c_str());
  auto client = UdpSocket::bind({IpAddress::loopback_v4(), 0});
  // The timeout bounds each receive, so a dropped probe costs a second and is counted as lost
  // instead of hanging the run.
  if (!client || !client.value().set_read_timeout(1s)) return state.SkipWithError("no client socket");
  const vindle_io::SocketAddress responder{IpAddress::loopback_v4(), started.value()};
  // The length 12 leaves out the literal's terminating zero.
  const std::span<const std::uint8_t> probe{reinterpret_cast<const std::uint8_t*>("AURAVINDLE?1"), 12};
  std::array<std::uint8_t, 256> buffer;
  std::int64_t answered = 0;
  std::int64_t lost = 0;
  // Read after the sockets and the responder are set up, so their allocations stay out of the
  // count.
  const long allocations_before = vindle_test::allocations_so_far();
  for (auto _ : state) {
    for (int i = 0; i < IN_FLIGHT; ++i) (void)client.value().send_to(probe, responder);
    for (int i = 0; i < IN_FLIGHT; ++i) {
      const auto received = client.value().receive(buffer);
      // A datagram of another size counts as lost, so if the length of the reply changes, 86 has
      // to change with it.
      if (received.kind == UdpSocket::Received::Kind::Datagram && received.size == 86) {
        ++answered;
      } else {
        ++lost;
      }
    }
  }
  // Counts replies, not probes sent, so losses lower the reported rate.
  state.SetItemsProcessed(answered);
  state.counters["lost"] = static_cast<double>(lost);
  state.counters["allocations"] = static_cast<double>(vindle_test::allocations_so_far() - allocations_before);
}
// Much of the work happens on another thread, so the rate is based on wall time and not on this
// thread's CPU time.
BENCHMARK(ResponderProbes)->UseRealTime()->MinTime(2.0);

void PcCallState(benchmark::State& state) {
  auto network = vindle::linux_platform::make_linux_network();
  auto world = std::make_shared<vindle::sim::SimWorld>(std::nullopt);
  auto audio = vindle::sim::make_sim_audio_integration(world);
  const std::string code = "00112233445566778899aabbccddeeff";
  auto published = std::make_shared<vindle_core::Guarded<vindle_core::Json>>(vindle_core::Json::parse(
      R"({"running":true,"channels":[{"i":0,"gain_db":-6.0,"mute":false}],"buses":[]})"));
  // The result must stay in scope through the loop although only its error is read, because
  // destroying it stops the server.
  auto remote = network->start_remote_server(IpAddress::loopback_v4(), 0, published,
                                             std::make_shared<vindle::EventQueue>(), code, *audio);
  if (!remote) return state.SkipWithError(remote.error().c_str());
  // The port is known only once the server has started, and the link must carry the same code the
  // server was given.
  const std::string link = "http://127.0.0.1:" + std::to_string(*network->remote_port()) + "/?t=" + code;
  const vindle::pcs::PcCallSystem system = vindle::pcs::system_pc_calls();
  // Keeps each call's time, because the library's own timing gives an average and no percentiles.
  std::vector<double> milliseconds;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto answer = vindle::pcs::call_pc(link, std::nullopt, system);
    milliseconds.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    if (!answer) return state.SkipWithError(answer.error().c_str());
  }
  std::sort(milliseconds.begin(), milliseconds.end());
  // With an even count this takes the upper middle value: index 50 of 100.
  state.counters["median_ms"] = milliseconds[milliseconds.size() / 2];
  // 200 calls give index 198; with 100 calls or fewer this is the slowest one.
  state.counters["p99_ms"] = milliseconds[milliseconds.size() * 99 / 100];
}
BENCHMARK(PcCallState)->UseRealTime()->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
