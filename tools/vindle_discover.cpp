// Test and bench tool: LAN discovery through the Linux network backend, one job per run.
//
//   vindle-discover respond [bind]   answers probes on UDP 6990 until SIGTERM or SIGINT; prints
//                                    "ready" once listening; SIGUSR1 turns the discoverable flag
//                                    off, SIGUSR2 on again
//   vindle-discover peers [bind]     one scan of 1 second; prints the Peer list as JSON, and on
//                                    standard error how long the scan took
//   vindle-discover adapters         prints the NetAdapter list as JSON

#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "linux/linux_platform.hpp"
#include "vindle_core/json_write.hpp"
#include "vindle_io/net/ip_address.hpp"
#include "vindle_services/record_info.hpp"

namespace {

using namespace std::chrono_literals;

int usage() {
  std::fputs("usage: vindle-discover respond [bind] | peers [bind] | adapters\n", stderr);
  return 2;
}

vindle_core::Result<vindle_io::IpAddress> bind_address(int argc, char** argv) {
  return vindle_io::parse_ip(argc > 2 ? argv[2] : "");
}

int respond(vindle::RemoteNetwork& network, const vindle_io::IpAddress& bind) {
  sigset_t signals;
  sigemptyset(&signals);
  for (int signal : {SIGTERM, SIGINT, SIGUSR1, SIGUSR2}) sigaddset(&signals, signal);
  // Blocked before the responder's thread exists, so only sigwait below takes them.
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  auto discoverable = std::make_shared<std::atomic<bool>>(true);
  if (auto started = network.start_discovery_responder(bind, vindle::DISCOVERY_PORT, discoverable); !started) {
    std::fprintf(stderr, "%s\n", started.error().c_str());
    return 1;
  }
  std::printf("ready\n");
  std::fflush(stdout);
  for (;;) {
    int signal = 0;
    sigwait(&signals, &signal);
    if (signal == SIGUSR1 || signal == SIGUSR2) {
      discoverable->store(signal == SIGUSR2);
      continue;
    }
    return 0;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  const std::string verb = argv[1];
  auto network = vindle::linux_platform::make_linux_network();
  if (verb == "adapters") {
    std::printf("%s\n", vindle_core::to_json_text(network->local_adapters()).c_str());
    return 0;
  }
  auto bind = bind_address(argc, argv);
  if (!bind) {
    std::fprintf(stderr, "%s\n", bind.error().c_str());
    return 1;
  }
  if (verb == "respond") return respond(*network, bind.value());
  if (verb == "peers") {
    const auto start = std::chrono::steady_clock::now();
    auto peers = network->scan_peers(bind.value(), 1s);
    const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
    if (!peers) {
      std::fprintf(stderr, "%s\n", peers.error().c_str());
      return 1;
    }
    std::printf("%s\n", vindle_core::to_json_text(peers.value()).c_str());
    std::fprintf(stderr, "scan: %zu peers in %.1f ms\n", peers.value().size(), took.count());
    return 0;
  }
  return usage();
}
