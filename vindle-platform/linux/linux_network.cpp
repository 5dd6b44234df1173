// The network seam on Linux: the adapter list and the primary address are read from the
// system (the adapters named as NetworkManager, else the kernel, knows them), the phone remote
// listens on the address asked for, discovery answers and scans on real sockets, the firewall is
// read and opened through firewalld's or ufw's tools, and other PCs are called through the
// system resolver.

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "adapter_labels.hpp"
#include "discover/adapters.hpp"
#include "discover/peer_json.hpp"
#include "discover/responder.hpp"
#include "discover/scan.hpp"
#include "firewall_tools.hpp"
#include "gdbus_values.hpp"
#include "linux_platform.hpp"
#include "pcs/call_pc.hpp"
#include "process_runner.hpp"
#include "remote/remote_server.hpp"

namespace vindle_ui::linux_platform {

namespace {

using vindle_core::Json;
using vindle_core::Result;

constexpr std::uint16_t PROBE_PORT = 9;  // discard; the socket only connects, nothing is sent
// The adapter list is asked for on the page's main thread: a manager that is slower than this
// leaves the kernel's names.
constexpr std::chrono::milliseconds NETWORK_MANAGER_WAIT{300};
constexpr const char* SYSFS_INTERFACES = "/sys/class/net";

std::string ipv4_text(const in_addr& address) {
  char buffer[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &address, buffer, sizeof buffer);
  return buffer;
}

class LinuxNetwork final : public RemoteNetwork, private remote::RemoteServerOs {
 public:
  Result<std::unique_ptr<RemoteHandle>> start_remote_server(const IpAddress& bind, std::uint16_t port,
                                                            std::shared_ptr<vindle_core::Guarded<Json>> published_state,
                                                            std::shared_ptr<EventQueue> events,
                                                            std::optional<std::string> token,
                                                            AudioIntegration& audio) override {
    return remote::start_remote_server(
        *this, {bind, port, std::move(published_state), std::move(events), std::move(token), &audio});
  }

  std::optional<std::uint16_t> remote_port() override {
    const int port = listening_port_->load();
    if (port < 0) return std::nullopt;
    return static_cast<std::uint16_t>(port);
  }

  Result<remote::TcpListener> listen(const IpAddress& bind, std::uint16_t port) override {
    auto listener = remote::open_tcp_listener({bind, port});
    if (!listener) return listener;
    const int bound = listener.value().port();
    listening_port_->store(bound);
    listener.value().on_close([listening = listening_port_, bound] {
      int expected = bound;
      listening->compare_exchange_strong(expected, -1);
    });
    return listener;
  }

  bool random_bytes(std::span<std::uint8_t> bytes) override { return remote::system_random_bytes(bytes); }

  Result<void> start_discovery_responder(const IpAddress& bind, std::uint16_t port,
                                         std::shared_ptr<std::atomic<bool>> discoverable) override {
    auto started = discover::start_responder(bind, port, std::move(discoverable),
                                             discover::peer_json(discover::this_pc(local_host_name(), VINDLE_VERSION)));
    if (!started) return started.failure();
    return {};
  }

  Result<std::vector<Peer>> scan_peers(const IpAddress& from, std::chrono::milliseconds listen) override {
    // The scan needs the addresses only, not the names the list shows.
    return discover::scan_peers(interface_addresses(), from, listen);
  }

  std::vector<NetAdapter> local_adapters() override {
    std::vector<NetAdapter> adapters = interface_addresses();
    if (adapters.empty()) return adapters;
    gdbus::Bus system_bus(g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, nullptr));
    // The shared connection would otherwise end the program when the system bus restarts.
    if (system_bus) g_dbus_connection_set_exit_on_close(system_bus.get(), FALSE);
    label_adapters(adapters, system_bus.get(), SYSFS_INTERFACES, NETWORK_MANAGER_WAIT);
    return adapters;
  }

  std::optional<std::string> local_ipv4() override {
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::nullopt;
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(PROBE_PORT);
    inet_pton(AF_INET, "192.0.2.1", &target.sin_addr);  // a documentation address
    std::optional<std::string> found;
    sockaddr_in local{};
    socklen_t length = sizeof local;
    if (connect(fd, reinterpret_cast<const sockaddr*>(&target), sizeof target) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) == 0 && local.sin_addr.s_addr != 0) {
      found = ipv4_text(local.sin_addr);
    }
    close(fd);
    return found;
  }

  // The ports opened are the running remote's (the default one when none runs) and discovery's.
  FirewallStatus check_firewall() override {
    return discover::check_firewall(linux_firewall_tools(program_search_path()), remote_port().value_or(REMOTE_DEFAULT_PORT));
  }

  // public_profiles: also open a zone meant for untrusted networks when the connection is in one.
  Result<FirewallStatus> add_firewall_rule(bool public_profiles) override {
    return discover::add_firewall_rule(linux_firewall_tools(program_search_path()),
                                       remote_port().value_or(REMOTE_DEFAULT_PORT), public_profiles);
  }

  Result<Json> call_pc(const std::string& url, const std::optional<Json>& action) override {
    return pcs::call_pc(url, action, pcs::system_pc_calls());
  }

 private:
  // Each IPv4 address of an up interface, under the interface's system name.
  static std::vector<NetAdapter> interface_addresses() {
    std::vector<NetAdapter> adapters;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return adapters;
    for (const ifaddrs* entry = list; entry; entry = entry->ifa_next) {
      if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET || !entry->ifa_netmask) continue;
      if ((entry->ifa_flags & (IFF_UP | IFF_RUNNING)) != (IFF_UP | IFF_RUNNING)) continue;
      const std::uint32_t address = ntohl(reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr.s_addr);
      const std::uint32_t netmask = ntohl(reinterpret_cast<const sockaddr_in*>(entry->ifa_netmask)->sin_addr.s_addr);
      if (auto adapter = discover::ipv4_adapter(entry->ifa_name, address, netmask)) adapters.push_back(std::move(*adapter));
    }
    freeifaddrs(list);
    return adapters;
  }

  // The port of the running remote, -1 for none; its listener clears it when it closes.
  std::shared_ptr<std::atomic<int>> listening_port_ = std::make_shared<std::atomic<int>>(-1);
};

}  // namespace

std::unique_ptr<RemoteNetwork> make_linux_network() { return std::make_unique<LinuxNetwork>(); }

}  // namespace vindle_ui::linux_platform
