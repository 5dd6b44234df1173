// The simulated network: the phone remote on a loopback port, discovery that answers from the
// world's peer list, the firewall as the world describes it, and other PCs over fake connections.

#include <cerrno>

#include "discover/replies.hpp"
#include "remote/remote_server.hpp"
#include "sim_backends.hpp"
#include "vindle_io/net/udp_socket.hpp"
#include "vindle_services/record_info.hpp"

namespace vindle_ui::sim {

namespace {

using vindle_core::Result;

// The port a simulated remote really listens on (on 127.0.0.1), as tests find it in the world.
constexpr const char* BOUND_PORT = "remote_bound_port";

class SimNetwork final : public RemoteNetwork, private remote::RemoteServerOs {
 public:
  explicit SimNetwork(std::shared_ptr<SimWorld> world) : world_(std::move(world)) {}

  Result<std::unique_ptr<RemoteHandle>> start_remote_server(const IpAddress& bind, std::uint16_t port,
                                                            std::shared_ptr<vindle_core::Guarded<Json>> published_state,
                                                            std::shared_ptr<EventQueue> events,
                                                            std::optional<std::string> token,
                                                            AudioIntegration& audio) override {
    return remote::start_remote_server(
        *this, {bind, port, std::move(published_state), std::move(events), std::move(token), &audio});
  }

  std::optional<std::uint16_t> remote_port() override {
    return world_->change([](Json& world) -> std::optional<std::uint16_t> {
      if (!world[BOUND_PORT].is_number_unsigned()) return std::nullopt;
      return world[BOUND_PORT].get<std::uint16_t>();
    });
  }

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

  Result<void> start_discovery_responder(const IpAddress&, std::uint16_t, std::shared_ptr<std::atomic<bool>>) override {
    return world_->change([](Json& world) -> Result<void> {
      if (auto failure = injected_failure(world, "start_discovery_responder")) return vindle_core::fail(*failure);
      return {};
    });
  }

  // The world's peers are the replies that reach the scan: each is read as a real reply is,
  // coming from the address it names.
  Result<std::vector<Peer>> scan_peers(const IpAddress&, std::chrono::milliseconds) override {
    return world_->change([](Json& world) -> Result<std::vector<Peer>> {
      if (auto failure = injected_failure(world, "scan_peers")) return vindle_core::fail(*failure);
      std::vector<Peer> peers;
      for (const Json& reply : world["peers"]) {
        if (reply.is_object() && reply.value("ip", Json()).is_string()) {
          discover::take_reply(reply.dump(), reply["ip"].get<std::string>(), peers);
        }
      }
      discover::drop_own(peers, records_of<NetAdapter>(world["adapters"]));
      return peers;
    });
  }

  std::vector<NetAdapter> local_adapters() override {
    return world_->change([](Json& world) { return records_of<NetAdapter>(world["adapters"]); });
  }

  std::optional<std::string> local_ipv4() override {
    return world_->change([](Json& world) -> std::optional<std::string> {
      if (world["local_ipv4"].is_string()) return world["local_ipv4"].get<std::string>();
      return std::nullopt;
    });
  }

  FirewallStatus check_firewall() override {
    return world_->change([](Json& world) {
      return FirewallStatus{world["firewall"].value("allowed", false), world["firewall"].value("network_public", false),
                            world["firewall"].value("how_to_check", std::string())};
    });
  }

  Result<FirewallStatus> add_firewall_rule(bool public_profiles) override {
    auto added = world_->change([&](Json& world) -> Result<void> {
      if (auto failure = injected_failure(world, "add_firewall_rule")) return vindle_core::fail(*failure);
      if (world.value("admin_prompt", "accept") == "decline") {
        return vindle_core::fail("Windows did not allow the change (the admin prompt was declined)");
      }
      world["firewall"]["allowed"] = true;
      world["firewall"]["profiles"] = public_profiles ? "any" : "private,domain";
      return {};
    });
    if (!added) return added.failure();
    return check_firewall();
  }

  Result<Json> call_pc(const std::string& url, const std::optional<Json>& action) override {
    return pcs::call_pc(url, action, pcs_.calls());
  }

 private:
  std::shared_ptr<SimWorld> world_;
  SimPcs pcs_{world_};
};

}  // namespace

std::unique_ptr<RemoteNetwork> make_sim_network(std::shared_ptr<SimWorld> world) {
  return std::make_unique<SimNetwork>(std::move(world));
}

}  // namespace vindle_ui::sim
