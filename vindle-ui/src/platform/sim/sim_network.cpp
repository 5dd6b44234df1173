// The simulated network: a phone remote that holds its port without serving, discovery that
// answers from the world's peer list, the firewall and other PCs as the world describes them.

#include <random>
#include <set>

#include <fmt/format.h>

#include "sim_backends.hpp"
#include "vindle_ui/record_info.hpp"

namespace vindle_ui::sim {

namespace {

using vindle_core::Result;

// Ports held by the simulated remotes of this process.
struct PortTable {
  std::mutex mutex;
  std::set<std::uint16_t> held;  // guarded by mutex
};

std::string new_access_code() {
  std::random_device random;
  std::string code;
  // Each round adds 16 random bits as four hex digits. The mask and the zero padding keep every
  // round at exactly four, so the code is always 16 characters long.
  for (int i = 0; i < 4; ++i) code += fmt::format("{:04x}", random() & 0xFFFF);
  return code;
}

// Single quotes pass through unchanged, which suits element text and double-quoted attributes but
// not single-quoted ones. Here it fills the title of the SVG.
std::string escape_xml(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

class SimRemoteHandle final : public RemoteHandle {
 public:
  SimRemoteHandle(std::shared_ptr<PortTable> ports, std::uint16_t port, std::string url,
                  std::shared_ptr<vindle_core::Guarded<Json>> published_state, std::shared_ptr<EventQueue> events)
      : ports_(std::move(ports)),
        port_(port),
        url_(std::move(url)),
        qr_svg_(fmt::format("<svg xmlns=\"http://www.w3.org/2000/svg\"><title>{}</title></svg>", escape_xml(url_))),
        published_state_(std::move(published_state)),
        events_(std::move(events)) {}

  // Gives the port back, so the life of the handle is the time the port counts as taken. A later
  // start on the same port works once the old handle is destroyed.
  ~SimRemoteHandle() override {
    std::lock_guard hold(ports_->mutex);
    ports_->held.erase(port_);
  }

  const std::string& url() const override { return url_; }
  const std::string& qr_svg() const override { return qr_svg_; }
  std::size_t prune_clients() override { return 0; }  // no phone reaches a simulated remote

 private:
  std::shared_ptr<PortTable> ports_;
  std::uint16_t port_;
  // Must stay declared before qr_svg_: members are initialised in declaration order, and the SVG
  // is built from url_ because the constructor's own parameter has been moved from by then.
  std::string url_;
  std::string qr_svg_;
  // Held as the real server holds them, for the life of the remote.
  [[maybe_unused]] std::shared_ptr<vindle_core::Guarded<Json>> published_state_;
  [[maybe_unused]] std::shared_ptr<EventQueue> events_;
};

class SimNetwork final : public RemoteNetwork {
 public:
  explicit SimNetwork(std::shared_ptr<SimWorld> world) : world_(std::move(world)) {}

  Result<std::unique_ptr<RemoteHandle>> start_remote_server(const IpAddress& bind, std::uint16_t port,
                                                            std::shared_ptr<vindle_core::Guarded<Json>> published_state,
                                                            std::shared_ptr<EventQueue> events,
                                                            std::optional<std::string> token) override {
    // Works out the host part of the link, or the reason the remote can't start. A busy port is
    // reported before a missing network connection.
    auto host = world_->change([&](Json& world) -> Result<std::string> {
      if (auto failure = injected_failure(world, "start_remote_server")) return vindle_core::fail(*failure);
      const Json& busy = world["busy_ports"];
      // Held until the lambda returns. The later insert locks the same mutex, which is not
      // recursive, so it has to stay outside this scope.
      std::lock_guard hold(ports_->mutex);
      // Two sources make a port busy: remotes started through this network object, and the ports
      // that the world lists as taken.
      if (ports_->held.contains(port) || std::find(busy.begin(), busy.end(), Json(port)) != busy.end()) {
        return vindle_core::fail(fmt::format("cannot listen on port {} (another app may use it): {}", port,
                                             "Address already in use (os error 98)"));
      }
      // A specific bind address goes into the link itself, in brackets for IPv6 because its colons
      // would otherwise run into the port. An unspecified address can't be dialled from another
      // device, so the world's local IPv4 address is used instead.
      if (bind != IpAddress::unspecified_v4() && bind != IpAddress::unspecified_v6()) {
        return bind.is_v4() ? vindle_io::to_string(bind) : fmt::format("[{}]", vindle_io::to_string(bind));
      }
      if (!world["local_ipv4"].is_string()) {
        return vindle_core::fail("no network connection: the phone remote needs Wi-Fi or Ethernet");
      }
      return world["local_ipv4"].get<std::string>();
    });
    if (!host) return host.failure();
    {
      std::lock_guard hold(ports_->mutex);
      // The port is recorded only after the host is known, so a failed start leaves no port held.
      ports_->held.insert(port);
    }
    // The code travels in the "t" query parameter, and call_pc refuses links that lack it. A token
    // from the caller is used as it is; otherwise a new code is made.
    const std::string url = fmt::format("http://{}:{}/?t={}", host.value(), port, token.value_or(new_access_code()));
    return std::unique_ptr<RemoteHandle>(
        std::make_unique<SimRemoteHandle>(ports_, port, url, std::move(published_state), std::move(events)));
  }

  // Nothing listens afterwards: the arguments are ignored, and success only means that no failure
  // was injected.
  Result<void> start_discovery_responder(const IpAddress&, std::uint16_t, std::shared_ptr<std::atomic<bool>>) override {
    return world_->change([](Json& world) -> Result<void> {
      if (auto failure = injected_failure(world, "start_discovery_responder")) return vindle_core::fail(*failure);
      return {};
    });
  }

  // Answers at once from the world's list, whatever the bind address or the waiting time.
  Result<std::vector<Peer>> scan_peers(const IpAddress&, std::chrono::milliseconds) override {
    return world_->change([](Json& world) -> Result<std::vector<Peer>> {
      if (auto failure = injected_failure(world, "scan_peers")) return vindle_core::fail(*failure);
      return records_of<Peer>(world["peers"]);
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
      // Entries absent from the firewall object read as false, so by default no rule exists and
      // the network is not public.
      return FirewallStatus{world["firewall"].value("allowed", false), world["firewall"].value("network_public", false)};
    });
  }

  Result<FirewallStatus> add_firewall_rule(bool public_profiles) override {
    auto added = world_->change([&](Json& world) -> Result<void> {
      if (auto failure = injected_failure(world, "add_firewall_rule")) return vindle_core::fail(*failure);
      if (world.value("admin_prompt", "accept") == "decline") {
        return vindle_core::fail("Windows did not allow the change (the admin prompt was declined)");
      }
      // Only the rule changes; network_public stays as the world describes it. The profiles text
      // is kept in the world, but the status returned does not carry it.
      world["firewall"]["allowed"] = true;
      world["firewall"]["profiles"] = public_profiles ? "any" : "private,domain";
      return {};
    });
    if (!added) return added.failure();
    // Reads the status back through check_firewall once the change above has returned, so the
    // caller gets what the world now holds.
    return check_firewall();
  }

  Result<Json> call_pc(const std::string& url, const std::optional<Json>& action) override {
    return world_->change([&](Json& world) -> Result<Json> {
      if (auto failure = injected_failure(world, "call_pc")) return vindle_core::fail(*failure);
      // The shape of the link is checked before the lookup, so a malformed link gets its own
      // message instead of looking like a PC that is offline.
      if (!url.starts_with("http://") || url.find("t=") == std::string::npos) {
        return vindle_core::fail(fmt::format("not an Auravindle remote link: {}", url));
      }
      Json& pcs = world["pcs"];
      // PCs are keyed by their full link, code included, so a link with a different code counts as
      // unreachable too.
      if (!pcs.contains(url)) return vindle_core::fail("offline or blocked by its firewall (connection refused)");
      Json& pc = pcs[url];
      // Without an action the call reads the other PC's state, null if it has none. With one, the
      // action is appended to that PC's list in the world and its state is left alone.
      if (!action) return pc.value("state", Json());
      pc["actions"].push_back(*action);
      return Json();  // the other PC answers 204
    });
  }

 private:
  std::shared_ptr<SimWorld> world_;
  // Shared with each handle, so a handle that outlives this network can still release its port.
  std::shared_ptr<PortTable> ports_ = std::make_shared<PortTable>();
};

}  // namespace

std::unique_ptr<RemoteNetwork> make_sim_network(std::shared_ptr<SimWorld> world) {
  return std::make_unique<SimNetwork>(std::move(world));
}

}  // namespace vindle_ui::sim
