// The network seam's calls on Linux: the adapter list and the primary address are read from the
// system (the adapters named as NetworkManager, else the kernel, knows them), the phone remote
// listens on the address asked for, discovery answers and scans on real sockets, the firewall's
// tools are found in the search path, and other PCs are called through the system resolver.

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "adapter_labels.hpp"
#include "discover/adapters.hpp"
#include "discover/responder.hpp"
#include "discover/scan.hpp"
#include "firewall_tools.hpp"
#include "gdbus_values.hpp"
#include "linux_platform.hpp"
#include "pcs/call_pc.hpp"
#include "remote/network_os.hpp"
#include "process_runner.hpp"
#include "vindle_services/release_stamp.hpp"

namespace vindle::linux_platform {

namespace {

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

class LinuxNetworkOs final : public remote::NetworkOs {
 public:
  Result<remote::TcpListener> listen(const IpAddress& bind, std::uint16_t port) override {
    return remote::open_tcp_listener({bind, port});
  }

  bool random_bytes(std::span<std::uint8_t> bytes) override { return remote::system_random_bytes(bytes); }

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

  std::vector<NetAdapter> interface_addresses() override {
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

  void label_adapters(std::vector<NetAdapter>& adapters) override {
    gdbus::Bus system_bus(g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, nullptr));
    // The shared connection would otherwise end the program when the system bus restarts.
    if (system_bus) g_dbus_connection_set_exit_on_close(system_bus.get(), FALSE);
    linux_platform::label_adapters(adapters, system_bus.get(), SYSFS_INTERFACES, NETWORK_MANAGER_WAIT);
  }

  discover::FirewallTools firewall_tools() override {
    discover::FirewallTools tools = linux_firewall_tools(with_admin_folders(program_search_path()));
    tools.administrator = geteuid() == 0;
    return tools;
  }

  pcs::PcCallSystem pc_calls() override { return pcs::system_pc_calls(); }

  Result<void> start_responder(const IpAddress& bind, std::uint16_t port, std::shared_ptr<std::atomic<bool>> discoverable,
                               std::string reply) override {
    auto started = discover::start_responder(bind, port, std::move(discoverable), std::move(reply));
    if (!started) return started.failure();
    return {};
  }

  Result<std::vector<Peer>> scan(const std::vector<NetAdapter>& adapters, const IpAddress& bind,
                                 std::chrono::milliseconds listen) override {
    return discover::scan_peers(adapters, bind, listen);
  }
};

}  // namespace

std::unique_ptr<RemoteNetwork> make_linux_network() {
  return remote::make_remote_network(std::make_unique<LinuxNetworkOs>(), release_stamp().version);
}

}  // namespace vindle::linux_platform
