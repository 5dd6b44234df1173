/*
 * Implements RemoteNetwork by passing the system work to a NetworkOs, adding the version and the
 * port of the running remote. Starting the remote passes the object itself as the RemoteServerOs,
 * so a listener opened through its listen records the bound port in listening_port_. remote_port
 * and both firewall calls read that value, so their answers follow the listener as it opens and
 * closes.
 */
#include "remote/network_os.hpp"

#include "discover/peer_json.hpp"

namespace vindle::remote {

namespace {

using vindle_core::Json;
using vindle_core::Result;

class RemoteNetworkOverOs final : public RemoteNetwork, private RemoteServerOs {
 public:
  RemoteNetworkOverOs(std::unique_ptr<NetworkOs> os, std::string version)
      : os_(std::move(os)), version_(std::move(version)) {}

  Result<std::unique_ptr<RemoteHandle>> start_remote_server(const IpAddress& bind, std::uint16_t port,
                                                            std::shared_ptr<vindle_core::Guarded<Json>> published_state,
                                                            std::shared_ptr<EventQueue> events,
                                                            std::optional<std::string> token,
                                                            AudioIntegration& audio) override {
    // The qualifier is needed: inside the class the plain name finds this method, not the free
    // function.
    return remote::start_remote_server(
        *this, {bind, port, std::move(published_state), std::move(events), std::move(token), &audio});
  }

  std::optional<std::uint16_t> remote_port() override {
    // An int has room for -1 beside the ports 0 to 65535, so the cast below loses nothing.
    const int port = listening_port_->load();
    if (port < 0) return std::nullopt;
    return static_cast<std::uint16_t>(port);
  }

  Result<void> start_discovery_responder(const IpAddress& bind, std::uint16_t port,
                                         std::shared_ptr<std::atomic<bool>> discoverable) override {
    return os_->start_responder(bind, port, std::move(discoverable),
                                discover::peer_json(discover::this_pc(local_host_name(), version_)));
  }

  Result<std::vector<Peer>> scan_peers(const IpAddress& from, std::chrono::milliseconds listen) override {
    // The scan needs the addresses only, not the names the list shows.
    return os_->scan(os_->interface_addresses(), from, listen);
  }

  std::vector<NetAdapter> local_adapters() override {
    std::vector<NetAdapter> adapters = os_->interface_addresses();
    if (!adapters.empty()) os_->label_adapters(adapters);
    return adapters;
  }

  std::optional<std::string> local_ipv4() override { return os_->local_ipv4(); }

  FirewallStatus check_firewall(const std::vector<std::uint16_t>& audio_ports) override {
    return discover::check_firewall(os_->firewall_tools(), incoming(audio_ports));
  }

  // public_profiles: also open a zone meant for untrusted networks when the connection is in one.
  Result<FirewallStatus> add_firewall_rule(bool public_profiles, const std::vector<std::uint16_t>& audio_ports) override {
    return discover::add_firewall_rule(os_->firewall_tools(), incoming(audio_ports), public_profiles);
  }

  Result<Json> call_pc(const std::string& url, const std::optional<Json>& action) override {
    return pcs::call_pc(url, action, os_->pc_calls());
  }

 private:
  IncomingPorts incoming(const std::vector<std::uint16_t>& audio_ports) {
    // With a listener on 9000 the firewall calls cover 9000; with none they cover the default
    // port, so they also work before the remote runs.
    return {remote_port().value_or(REMOTE_DEFAULT_PORT), audio_ports};
  }

  // The listener remembers its port here until it closes.
  Result<TcpListener> listen(const IpAddress& bind, std::uint16_t port) override {
    auto listener = os_->listen(bind, port);
    if (!listener) return listener;
    const int bound = listener.value().port();
    // Reached only once the listener is open, so a failed attempt leaves the recorded port as it
    // was.
    listening_port_->store(bound);
    // The callback holds its own share of the port value, so that value outlives this object if
    // the listener closes later.
    listener.value().on_close([listening = listening_port_, bound] {
      int expected = bound;
      // Clears the port only if it still equals this listener's: when 8000 closes after 8001 was
      // stored, the exchange fails and 8001 stays.
      listening->compare_exchange_strong(expected, -1);
    });
    return listener;
  }
  bool random_bytes(std::span<std::uint8_t> bytes) override { return os_->random_bytes(bytes); }

  std::unique_ptr<NetworkOs> os_;
  std::string version_;
  // The port of the running remote, -1 for none; its listener clears it when it closes.
  std::shared_ptr<std::atomic<int>> listening_port_ = std::make_shared<std::atomic<int>>(-1);
};

}  // namespace

// Takes ownership of os, which must not be null: the methods call through it unchecked.
std::unique_ptr<RemoteNetwork> make_remote_network(std::unique_ptr<NetworkOs> os, std::string version) {
  return std::make_unique<RemoteNetworkOverOs>(std::move(os), std::move(version));
}

}  // namespace vindle::remote
