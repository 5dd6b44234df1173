#pragma once
// The network seam written once over the few calls it needs of the operating system: the phone
// remote's listener and random source, the adapters, the firewall tools' programs, the
// connections to other PCs and discovery's datagrams. Each platform backend gives these; the
// rest (the remote's port, the firewall's reading, the calls' checks) is the same everywhere.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "discover/firewall.hpp"
#include "pcs/call_pc.hpp"
#include "remote/remote_server.hpp"
#include "vindle_services/remote_network.hpp"

namespace vindle::remote {

class NetworkOs : public RemoteServerOs {
 public:
  // Each IPv4 address of an up interface under the interface's system name (the scan's targets).
  virtual std::vector<NetAdapter> interface_addresses() = 0;
  // The same adapters under the names the user knows them by.
  virtual void label_adapters(std::vector<NetAdapter>& adapters) = 0;
  // The firewall layer's programs and files.
  virtual discover::FirewallTools firewall_tools() = 0;
  // The resolver and connections of calls to other PCs; valid while this object lives.
  virtual pcs::PcCallSystem pc_calls() = 0;
  // Answers discovery probes with reply while the flag is on, for the life of the process.
  virtual vindle_core::Result<void> start_responder(const IpAddress& bind, std::uint16_t port,
                                                    std::shared_ptr<std::atomic<bool>> discoverable,
                                                    std::string reply) = 0;
  // Probes the adapters' targets from bind and gives the copies that answered within listen.
  virtual vindle_core::Result<std::vector<Peer>> scan(const std::vector<NetAdapter>& adapters, const IpAddress& bind,
                                                      std::chrono::milliseconds listen) = 0;
};

// The network seam over os; version is what this copy's discovery reply names.
std::unique_ptr<RemoteNetwork> make_remote_network(std::unique_ptr<NetworkOs> os, std::string version);

}  // namespace vindle::remote
