// Measures the phone remote. A tool to run by hand, not a CI job.
//
//   vindle-remote-bench load [seconds [requests-per-second]]
//       Needs the private test sound server (eval "$(scripts/pulse-test-server.sh start)"). An
//       engine runs In 1 -> A1 with a 1 kHz tone at -6 dBFS played in; the remote serves on
//       127.0.0.1 over simulated apps and media kept in memory, and a page stand-in drains the
//       event queue every 100 ms. 50 loopback clients, each on its own schedule, then ask for
//       GET /api/state for the given time, then POST a strip_gain action as long; together they
//       ask at the given rate (default 2500/s; 0: each client asks again as soon as it has its
//       answer). Each request is timed from the moment it was due (a late client counts its
//       lateness), on a fresh connection, as a phone does. Meanwhile A1's meter is read every
//       100 ms and compared with the tone.
//   vindle-remote-bench stop [stops]
//       Starts a remote, opens 32 connections that each sent half a request, and times the stop
//       (what remote_stop does); the spread over the stops (default 50).
//   vindle-remote-bench idle [seconds]
//       The CPU share of a running remote that nobody asks (default 10 s), its thread and the
//       whole process.
//   vindle-remote-bench hold [seconds]
//       A phone on 127.0.0.2 asks GET /api/state every 500 ms (default 10 s) while others hold
//       connections open, each reopened as soon as it closes: 500 idle from 127.0.0.10, 500
//       sending a byte a second from 127.0.0.10, and 200 idle from 127.0.0.10 to .29. Reports how
//       many of the phone's requests were answered within 1 s.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "bench_engine.hpp"
#include "linux/linux_platform.hpp"
#include "sim/sim_backends.hpp"
#include "vindle_app/app.hpp"
#include "vindle_io/engine_status.hpp"

using namespace std::chrono_literals;
using namespace vindle_bench;
using Clock = std::chrono::steady_clock;
using vindle_core::Guarded;
using vindle_core::Json;

namespace {

constexpr int CLIENTS = 50;
constexpr int HALF_SENT = 32;
constexpr const char* CODE = "00112233445566778899aabbccddeeff";
constexpr double TONE_AMPLITUDE = 0.5;
constexpr auto METER_EVERY = 100ms;

// To 127.0.0.1:port, from the given loopback address when there is one; a connect the server's
// backlog does not take within `patience` fails.
int connect_loopback(std::uint16_t port, const char* from = nullptr, std::chrono::milliseconds patience = 10s) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const timeval timeout{static_cast<time_t>(patience.count() / 1000), static_cast<suseconds_t>(patience.count() % 1000 * 1000)};
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  if (from) {
    sockaddr_in source{};
    source.sin_family = AF_INET;
    inet_pton(AF_INET, from, &source.sin_addr);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&source), sizeof source) != 0) {
      ::close(fd);
      return -1;
    }
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    if (fd >= 0) ::close(fd);
    return -1;
  }
  return fd;
}

// One request on a fresh connection; true when the answer has the wanted status line.
bool ask(std::uint16_t port, const std::string& request, std::string_view wanted_status, const char* from = nullptr,
         std::chrono::milliseconds patience = 10s) {
  const int fd = connect_loopback(port, from, patience);
  if (fd < 0) return false;
  bool sent = ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size());
  std::string answer;
  char buffer[4096];
  ssize_t received;
  while (sent && (received = ::recv(fd, buffer, sizeof buffer, 0)) > 0) answer.append(buffer, static_cast<std::size_t>(received));
  ::close(fd);
  return answer.starts_with(wanted_status);
}

struct Spread {
  double p50 = 0, p99 = 0, max = 0;
};

Spread spread_of(std::vector<double> values) {
  if (values.empty()) return {};
  std::sort(values.begin(), values.end());
  const auto at = [&](double q) { return values[std::min(values.size() - 1, static_cast<std::size_t>(q * values.size()))]; };
  return {at(0.50), at(0.99), values.back()};
}

// The simulated PC the remote reports: a few apps and media sessions, in memory.
std::shared_ptr<vindle::sim::SimWorld> bench_world() {
  auto world = std::make_shared<vindle::sim::SimWorld>(std::nullopt);
  world->change([](Json& w) {
    for (int k = 0; k < 6; ++k) {
      w["apps"].push_back({{"pid", 1000 + k}, {"name", fmt::format("App {}", k)}, {"exe", "app"}, {"volume", 0.8},
                           {"muted", false}, {"peak", 0.3}, {"device", nullptr}, {"music", k == 0}});
    }
    w["media"].push_back({{"id", "m1"}, {"app", "Music"}, {"title", "Song"}, {"artist", "Band"}, {"playing", true}});
    w["media"].push_back({{"id", "m2"}, {"app", "Browser"}, {"title", "Talk"}, {"artist", "Speaker"}, {"playing", false}});
    w["current_media"] = "m1";
  });
  return world;
}

// What the page publishes: 8 strips and 8 buses with their levels.
Json bench_snapshot() {
  Json snapshot{{"running", true}, {"strips", Json::array()}, {"buses", Json::array()}};
  for (int i = 0; i < 8; ++i) {
    snapshot["strips"].push_back({{"i", i}, {"name", fmt::format("In {}", i + 1)}, {"label", "Mic"}, {"db", -6.5},
                                  {"mute", false}, {"level", 0.42}});
    snapshot["buses"].push_back({{"i", i}, {"name", i < 5 ? fmt::format("A{}", i + 1) : fmt::format("B{}", i - 4)},
                                 {"label", "Out"}, {"db", 0}, {"mute", false}, {"level", 0.5}});
  }
  return snapshot;
}

struct PhaseResult {
  std::vector<double> latencies_ms;
  int failures = 0;
  double seconds = 0;
};

PhaseResult run_clients(std::uint16_t port, const std::string& request, std::string_view wanted, double seconds, double rate) {
  const auto interval = std::chrono::duration<double>(rate > 0 ? CLIENTS / rate : 0.0);
  const auto start = Clock::now() + 50ms;
  const auto end = start + std::chrono::duration<double>(seconds);
  std::vector<std::vector<double>> latencies(CLIENTS);
  std::vector<int> failures(CLIENTS, 0);
  std::vector<std::thread> clients;
  for (int c = 0; c < CLIENTS; ++c) {
    clients.emplace_back([&, c] {
      const auto offset = interval * (static_cast<double>(c) / CLIENTS);
      std::this_thread::sleep_until(start);
      for (long k = 0;; ++k) {
        // Without a rate each client asks again as soon as it has its answer.
        const auto due = rate > 0 ? start + std::chrono::duration_cast<Clock::duration>(offset + interval * static_cast<double>(k))
                                  : Clock::now();
        if (due >= end) break;
        std::this_thread::sleep_until(due);
        if (!ask(port, request, wanted)) ++failures[c];
        latencies[c].push_back(std::chrono::duration<double, std::milli>(Clock::now() - due).count());
      }
    });
  }
  for (auto& client : clients) client.join();
  PhaseResult result;
  result.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  for (int c = 0; c < CLIENTS; ++c) {
    result.latencies_ms.insert(result.latencies_ms.end(), latencies[c].begin(), latencies[c].end());
    result.failures += failures[c];
  }
  return result;
}

int load(int seconds, double rate) {
  play_tone(2 * seconds + 10, TONE_AMPLITUDE);
  vindle_io::PulseHost host;
  std::shared_ptr<vindle_io::SharedMix> mix;
  const auto engine = start_bench_engine(host, &mix);

  auto world = bench_world();
  auto audio = vindle::sim::make_sim_audio_integration(world);
  auto network = vindle::sim::make_sim_network(world);
  auto published = std::make_shared<Guarded<Json>>(bench_snapshot());
  auto events = std::make_shared<vindle::EventQueue>();
  auto remote = network->start_remote_server(vindle_io::IpAddress::loopback_v4(), 0, published, events, CODE, *audio);
  if (!remote) give_up(remote.error());
  const std::uint16_t port = network->remote_port().value_or(0);
  std::this_thread::sleep_for(3s);  // idle null sinks wake up, the tone reaches A1

  // The page's side: events drained and A1's meter read every 100 ms.
  std::atomic<bool> watching{true};
  std::atomic<long> drained{0};
  std::vector<double> a1_db;
  std::thread page([&] {
    vindle_io::take_meters(*mix);
    while (watching.load()) {
      std::this_thread::sleep_for(METER_EVERY);
      drained += static_cast<long>(vindle::drain_events(*events).size());
      a1_db.push_back(20.0 * std::log10(std::max(vindle_io::take_meters(*mix).buses[0], 1e-9f)));
    }
  });

  const double cpu_before = process_cpu_seconds();
  const double remote_before = thread_cpu_seconds("vindle-remote");
  const std::string state = fmt::format("GET /api/state HTTP/1.1\r\nHost: pc\r\nX-Token: {}\r\n\r\n", CODE);
  const std::string action_body = R"({"type":"strip_gain","i":0,"db":0})";
  const std::string action = fmt::format(
      "POST /api/action HTTP/1.1\r\nHost: pc\r\nX-Token: {}\r\nContent-Type: application/json\r\nContent-Length: {}\r\n\r\n{}",
      CODE, action_body.size(), action_body);
  const PhaseResult gets = run_clients(port, state, "HTTP/1.1 200 ", seconds, rate);
  const PhaseResult posts = run_clients(port, action, "HTTP/1.1 204 ", seconds, rate);
  const double wall = gets.seconds + posts.seconds;
  const double cpu_share = (process_cpu_seconds() - cpu_before) / wall * 100.0;
  const double remote_share = (thread_cpu_seconds("vindle-remote") - remote_before) / wall * 100.0;
  watching = false;
  page.join();
  drained += static_cast<long>(vindle::drain_events(*events).size());

  if (rate > 0) {
    std::printf("%d clients on 127.0.0.1, asking %.0f requests/s together, %d s per route:\n", CLIENTS, rate, seconds);
  } else {
    std::printf("%d clients on 127.0.0.1, each asking again as soon as answered, %d s per route:\n", CLIENTS, seconds);
  }
  for (const auto& [name, phase] : {std::pair{"GET /api/state", &gets}, std::pair{"POST strip_gain", &posts}}) {
    const Spread s = spread_of(phase->latencies_ms);
    std::printf("  %-16s %6.0f requests/s answered, %d failed; latency p50 %.2f ms, p99 %.2f ms, max %.2f ms\n", name,
                static_cast<double>(phase->latencies_ms.size() - phase->failures) / phase->seconds, phase->failures,
                s.p50, s.p99, s.max);
  }
  std::printf("  strip_gain events drained by the page: %ld of %zu posted\n", drained.load(), posts.latencies_ms.size());
  std::printf("  CPU: process %.1f %% of one core (clients included), server thread %.1f %%\n", cpu_share, remote_share);
  const double tone_db = 20.0 * std::log10(TONE_AMPLITUDE);
  double worst = 0;
  for (const double db : a1_db) worst = std::max(worst, std::fabs(db - tone_db));
  std::printf("  A1 meter over %zu reads: tone %.2f dBFS, largest deviation %.2f dB\n", a1_db.size(), tone_db, worst);
  return 0;
}

int stop(int stops) {
  auto network = vindle::linux_platform::make_linux_network();
  auto world = std::make_shared<vindle::sim::SimWorld>(std::nullopt);
  auto audio = vindle::sim::make_sim_audio_integration(world);
  std::vector<double> stop_ms;
  for (int k = 0; k < stops; ++k) {
    auto remote = network->start_remote_server(vindle_io::IpAddress::loopback_v4(), 0,
                                               std::make_shared<Guarded<Json>>(), std::make_shared<vindle::EventQueue>(),
                                               CODE, *audio);
    if (!remote) give_up(remote.error());
    const std::uint16_t port = network->remote_port().value_or(0);
    std::vector<int> half_sent;
    for (int c = 0; c < HALF_SENT; ++c) {
      const int fd = connect_loopback(port);
      if (fd < 0) give_up("cannot connect to the remote");
      const std::string_view half = "POST /api/action HTTP/1.1\r\nX-Token: 0011";
      ::send(fd, half.data(), half.size(), MSG_NOSIGNAL);
      half_sent.push_back(fd);
    }
    std::this_thread::sleep_for(20ms);  // all accepted and read
    const auto before = Clock::now();
    remote.value().reset();
    stop_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - before).count());
    for (const int fd : half_sent) ::close(fd);
  }
  const Spread s = spread_of(stop_ms);
  std::printf("stop with %d half-sent requests open, %d stops: p50 %.3f ms, p99 %.3f ms, max %.3f ms\n", HALF_SENT, stops,
              s.p50, s.p99, s.max);
  return 0;
}

int idle(int seconds) {
  auto network = vindle::linux_platform::make_linux_network();
  auto world = std::make_shared<vindle::sim::SimWorld>(std::nullopt);
  auto audio = vindle::sim::make_sim_audio_integration(world);
  auto remote = network->start_remote_server(vindle_io::IpAddress::loopback_v4(), 0, std::make_shared<Guarded<Json>>(),
                                             std::make_shared<vindle::EventQueue>(), CODE, *audio);
  if (!remote) give_up(remote.error());
  std::this_thread::sleep_for(200ms);
  const double process_before = process_cpu_seconds();
  const double remote_before = thread_cpu_seconds("vindle-remote");
  const auto start = Clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  const double wall = std::chrono::duration<double>(Clock::now() - start).count();
  std::printf("idle remote over %.1f s: server thread %.4f %% of one core, process %.4f %%\n", wall,
              (thread_cpu_seconds("vindle-remote") - remote_before) / wall * 100.0,
              (process_cpu_seconds() - process_before) / wall * 100.0);
  return 0;
}

// Connections from some loopback addresses, each reopened as soon as the server closes it;
// trickling ones send one byte of a request head a second.
class Holders {
 public:
  Holders(std::uint16_t port, int count, int addresses, bool trickle) : port_(port), trickle_(trickle) {
    for (int k = 0; k < count; ++k) from_.push_back(fmt::format("127.0.0.{}", 10 + k % addresses));
    fds_.assign(from_.size(), -1);
    for (std::size_t k = 0; k < fds_.size(); ++k) fds_[k] = connect_loopback(port_, from_[k].c_str(), 200ms);
    thread_ = std::thread([this] { hold(); });
  }
  ~Holders() {
    running_ = false;
    thread_.join();
    for (const int fd : fds_) {
      if (fd >= 0) ::close(fd);
    }
  }
  long reopened() const { return reopened_.load(); }

 private:
  void hold() {
    const std::string_view head = "GET /api/state HTTP/1.1\r\nHost: pc\r\nX-Token: 0011223344556677";
    std::size_t sent = 0;
    auto next_byte = Clock::now() + 1s;
    std::vector<pollfd> polled;
    while (running_.load()) {
      polled.clear();
      for (const int fd : fds_) polled.push_back({fd, POLLIN, 0});
      ::poll(polled.data(), polled.size(), 50);
      for (std::size_t k = 0; k < fds_.size() && running_.load(); ++k) {
        if (fds_[k] >= 0 && polled[k].revents == 0) continue;
        if (fds_[k] >= 0) ::close(fds_[k]);
        fds_[k] = connect_loopback(port_, from_[k].c_str(), 200ms);
        ++reopened_;
      }
      if (trickle_ && Clock::now() >= next_byte) {
        for (const int fd : fds_) {
          if (fd >= 0) ::send(fd, head.data() + sent % head.size(), 1, MSG_NOSIGNAL | MSG_DONTWAIT);
        }
        ++sent;
        next_byte += 1s;
      }
    }
  }

  std::uint16_t port_;
  bool trickle_;
  std::vector<std::string> from_;
  std::vector<int> fds_;
  std::atomic<bool> running_{true};
  std::atomic<long> reopened_{0};
  std::thread thread_;
};

int hold(int seconds) {
  // The holders' and the server's descriptors together pass the usual soft limit of 1024.
  rlimit files{};
  getrlimit(RLIMIT_NOFILE, &files);
  files.rlim_cur = files.rlim_max;
  setrlimit(RLIMIT_NOFILE, &files);

  auto network = vindle::linux_platform::make_linux_network();
  auto world = bench_world();
  auto audio = vindle::sim::make_sim_audio_integration(world);
  auto remote = network->start_remote_server(vindle_io::IpAddress::loopback_v4(), 0,
                                             std::make_shared<Guarded<Json>>(bench_snapshot()),
                                             std::make_shared<vindle::EventQueue>(), CODE, *audio);
  if (!remote) give_up(remote.error());
  const std::uint16_t port = network->remote_port().value_or(0);
  const std::string state = fmt::format("GET /api/state HTTP/1.1\r\nHost: pc\r\nX-Token: {}\r\n\r\n", CODE);
  const struct {
    const char* what;
    int count;
    int addresses;
    bool trickle;
  } cases[] = {{"500 idle from 1 address", 500, 1, false},
               {"500 sending a byte a second from 1 address", 500, 1, true},
               {"200 idle from 20 addresses", 200, 20, false}};
  std::printf("a phone on 127.0.0.2 asking GET /api/state every 500 ms for %d s while others hold connections:\n", seconds);
  for (const auto& c : cases) {
    Holders holders(port, c.count, c.addresses, c.trickle);
    std::this_thread::sleep_for(1s);  // the holders have filled what they can
    std::vector<double> answered_ms;
    int asked = 0;
    int within = 0;
    const auto end = Clock::now() + std::chrono::seconds(seconds);
    for (auto due = Clock::now(); due < end; due += 500ms) {
      std::this_thread::sleep_until(due);
      ++asked;
      const auto before = Clock::now();
      // A phone gives up after 3 s.
      if (!ask(port, state, "HTTP/1.1 200 ", "127.0.0.2", 3s)) continue;
      const double ms = std::chrono::duration<double, std::milli>(Clock::now() - before).count();
      answered_ms.push_back(ms);
      if (ms <= 1000) ++within;
    }
    const Spread s = spread_of(answered_ms);
    std::printf("  %-44s %d of %d answered within 1 s, %zu within 3 s; p50 %.1f ms, max %.1f ms; %ld reopened\n", c.what,
                within, asked, answered_ms.size(), s.p50, s.max, holders.reopened());
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  const double first = argc > 2 ? std::atof(argv[2]) : 0;
  const double second = argc > 3 ? std::atof(argv[3]) : 0;
  if (mode == "load") return load(first > 0 ? static_cast<int>(first) : 10, argc > 3 ? second : 2500);
  if (mode == "stop") return stop(first > 0 ? static_cast<int>(first) : 50);
  if (mode == "idle") return idle(first > 0 ? static_cast<int>(first) : 10);
  if (mode == "hold") return hold(first > 0 ? static_cast<int>(first) : 10);
  std::fputs("usage: vindle-remote-bench load [seconds [requests-per-second]] | stop [stops] | idle [seconds] | hold [seconds]\n",
             stderr);
  return 2;
}
