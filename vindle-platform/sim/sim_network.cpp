// The simulated machine's side of the network: the phone remote listens on a free loopback port,
// the adapters and the primary address are the world's, discovery's replies are the world's
// peers, the firewall's tools are sim_firewall.cpp's and other PCs answer over fake connections.

#include <cerrno>

#include "discover/replies.hpp"
#include "remote/network_os.hpp"
#include "sim_backends.hpp"
#include "vindle_io/net/udp_socket.hpp"
#include "vindle_services/record_info.hpp"
#include "vindle_services/release_stamp.hpp"

namespace vindle::sim {

namespace {

using vindle_core::Result;

// The port a simulated remote really listens on (on 127.0.0.1), as tests find it in the world.
constexpr const char* BOUND_PORT = "remote_bound_port";

class SimNetworkOs final : public remote::NetworkOs {
 public:
  explicit SimNetworkOs(std::shared_ptr<SimWorld> world) : world_(std::move(world)) {}

  // Whatever is asked, the simulated remote listens on a free port of 127.0.0.1 (no test listens
  // on a real interface or fights over a fixed port); the link still names the port asked for,
  // and a port the world lists as busy fails as a taken port does.
  Result<remote::TcpListener> listen(const IpAddress&, std::uint16_t port) override {
    auto busy = world_->change([&](Json& world) {
      const Json& ports = world["busy_ports"];
      return ports.is_array() && std::find(ports.begin(), ports.end(), Json(port)) != ports.end();
    });
    if (busy) return vindle_core::fail(vindle_io::system_error_text(EADDRINUSE));
    auto listener = remote::open_tcp_listener({IpAddress::loopback_v4(), 0});
    if (!listener) return listener.failure();
    const std::uint16_t bound = listener.value().port();
    world_->change([&](Json& world) { world[BOUND_PORT] = bound; });
    listener.value().on_close([world = world_, bound] {
      world->change([&](Json& world) {
        if (world[BOUND_PORT] == bound) world[BOUND_PORT] = nullptr;
      });
    });
    if (port != 0) listener.value().set_port(port);
    return listener;
  }

  bool random_bytes(std::span<std::uint8_t> bytes) override {
    const bool refused = world_->change([](Json& world) { return injected_failure(world, "random_source").has_value(); });
    return !refused && remote::system_random_bytes(bytes);
  }

  std::optional<std::string> local_ipv4() override {
    return world_->change([](Json& world) -> std::optional<std::string> {
      if (world["local_ipv4"].is_string()) return world["local_ipv4"].get<std::string>();
      return std::nullopt;
    });
  }

  // The world's adapters already carry the names the user knows.
  std::vector<NetAdapter> interface_addresses() override {
    return world_->change([](Json& world) { return records_of<NetAdapter>(world["adapters"]); });
  }
  void label_adapters(std::vector<NetAdapter>&) override {}

  discover::FirewallTools firewall_tools() override { return sim_firewall_tools(world_); }

  pcs::PcCallSystem pc_calls() override { return pcs_.calls(); }

  Result<void> start_responder(const IpAddress&, std::uint16_t, std::shared_ptr<std::atomic<bool>>, std::string) override {
    return world_->change([](Json& world) -> Result<void> {
      if (auto failure = injected_failure(world, "start_discovery_responder")) return vindle_core::fail(*failure);
      return {};
    });
  }

  // The world's peers are the replies that reach the scan: each is read as a real reply is,
  // coming from the address it names.
  Result<std::vector<Peer>> scan(const std::vector<NetAdapter>& adapters, const IpAddress&,
                                 std::chrono::milliseconds) override {
    return world_->change([&](Json& world) -> Result<std::vector<Peer>> {
      if (auto failure = injected_failure(world, "scan_peers")) return vindle_core::fail(*failure);
      std::vector<Peer> peers;
      for (const Json& reply : world["peers"]) {
        if (reply.is_object() && reply.value("ip", Json()).is_string()) {
          discover::take_reply(reply.dump(), reply["ip"].get<std::string>(), peers);
        }
      }
      discover::drop_own(peers, adapters);
      return peers;
    });
  }

 private:
  std::shared_ptr<SimWorld> world_;
  SimPcs pcs_{world_};
};

}  // namespace

std::unique_ptr<RemoteNetwork> make_sim_network(std::shared_ptr<SimWorld> world) {
  return remote::make_remote_network(std::make_unique<SimNetworkOs>(std::move(world)), release_stamp().version);
}

}  // namespace vindle::sim
