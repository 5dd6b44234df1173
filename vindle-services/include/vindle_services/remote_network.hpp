#pragma once
// Seam to the phone remote, LAN discovery, the firewall rule and the control of other PCs.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "vindle_core/guarded.hpp"
#include "vindle_core/json_read.hpp"
#include "vindle_core/result.hpp"
#include "vindle_io/net/ip_address.hpp"
#include "vindle_services/audio_integration.hpp"

namespace vindle {

struct EventQueue;
using vindle_io::IpAddress;

inline constexpr std::uint16_t DISCOVERY_PORT = 6990;
// The phone remote's port unless another is asked for.
inline constexpr std::uint16_t REMOTE_DEFAULT_PORT = 8686;

// A running phone remote as the App's remote slot holds it.
class RemoteHandle {
 public:
  // Destroying the handle stops the server: running flag cleared, server thread joined
  // (it notices within 200 ms once the request in hand is answered), socket closed.
  virtual ~RemoteHandle() = default;
  virtual const std::string& url() const = 0;     // the phone link, fixed at start
  virtual const std::string& qr_svg() const = 0;  // SVG of that link's QR code
  // Forgets the phones silent for 10 s or more; gives how many are left.
  virtual std::size_t prune_clients() = 0;
};

// One IPv4 address of a network adapter (an adapter with two addresses gives two).
struct NetAdapter {
  std::string name;
  std::string ip;
  std::optional<IpAddress> broadcast;  // its subnet's broadcast address; used by the scan, never written
};

struct Peer {
  std::string app;
  std::string name;
  std::string ip;
  std::uint16_t vban_port = 0;
  std::string version;
};

// The ports phones and other PCs reach this one on: the phone remote's (TCP) and, besides
// discovery's, the network audio's (UDP): VBAN's default port and those the session listens on.
struct IncomingPorts {
  std::uint16_t remote = REMOTE_DEFAULT_PORT;
  std::vector<std::uint16_t> audio;
};

struct FirewallStatus {
  bool allowed = false;
  bool network_public = false;
  // Empty when the rules could be read; otherwise the state is unknown (allowed is false) and this
  // says how the user can check it.
  std::string how_to_check;
};

class RemoteNetwork {
 public:
  virtual ~RemoteNetwork() = default;

  // token: none (or one that is not 32 hexadecimal digits) makes a new access code. The server
  // queues phone actions on events, serves published_state as its mixer snapshot and reaches the
  // per-app and media sessions through audio, which outlives the remote.
  virtual vindle_core::Result<std::unique_ptr<RemoteHandle>> start_remote_server(
      const IpAddress& bind, std::uint16_t port, std::shared_ptr<vindle_core::Guarded<vindle_core::Json>> published_state,
      std::shared_ptr<EventQueue> events, std::optional<std::string> token, AudioIntegration& audio) = 0;
  // The port a running phone remote listens on, none while none runs.
  virtual std::optional<std::uint16_t> remote_port() = 0;
  // Answers discovery probes on its own thread for the life of the process, while the flag is on.
  virtual vindle_core::Result<void> start_discovery_responder(const IpAddress& bind, std::uint16_t port,
                                                              std::shared_ptr<std::atomic<bool>> discoverable) = 0;
  virtual vindle_core::Result<std::vector<Peer>> scan_peers(const IpAddress& from, std::chrono::milliseconds listen) = 0;
  // IPv4 adapters without 127.x and 169.254.x, under the names the user knows them by; never fails.
  virtual std::vector<NetAdapter> local_adapters() = 0;
  // The primary IPv4 address, none without a network.
  virtual std::optional<std::string> local_ipv4() = 0;
  // For the running phone remote's port (the default one while none runs) and these audio ports.
  virtual FirewallStatus check_firewall(const std::vector<std::uint16_t>& audio_ports) = 0;
  virtual vindle_core::Result<FirewallStatus> add_firewall_rule(bool public_profiles,
                                                                const std::vector<std::uint16_t>& audio_ports) = 0;
  // GET /api/state without an action, POST /api/action with one; null for a 204 answer.
  virtual vindle_core::Result<vindle_core::Json> call_pc(const std::string& url,
                                                         const std::optional<vindle_core::Json>& action) = 0;
};

// The name this PC shows to others: COMPUTERNAME, else HOSTNAME (either when valid UTF-8, even
// empty), else the system's host name, else "Auravindle PC".
std::string local_host_name();

}  // namespace vindle
