#include "discover/firewall.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <fstream>
#include <string_view>

#include <fmt/format.h>

namespace vindle::discover {

namespace {

constexpr std::string_view FIREWALLD = "firewall-cmd";
constexpr std::array<std::string_view, 5> UNTRUSTED_ZONES = {"public", "external", "dmz", "block", "drop"};

std::string_view trimmed(std::string_view text) {
  constexpr std::string_view SPACE = " \t\r\n\"'";
  const std::size_t first = text.find_first_not_of(SPACE);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(SPACE) - first + 1);
}

bool succeeds(const FirewallTools& tools, const std::vector<std::string>& argv) {
  auto run = tools.run(argv);
  return run && run.value().exit_code == 0;
}

// The first line of what a tool answered with success; empty otherwise.
std::string answer(const FirewallTools& tools, const std::vector<std::string>& argv) {
  auto run = tools.run(argv);
  if (!run || run.value().exit_code != 0) return {};
  const std::string_view text = run.value().output;
  return std::string(trimmed(text.substr(0, text.find('\n'))));
}

std::string tcp_port(std::uint16_t port) { return fmt::format("{}/tcp", port); }
std::string udp_discovery_port() { return fmt::format("{}/udp", DISCOVERY_PORT); }

bool untrusted(std::string_view zone) {
  return std::find(UNTRUSTED_ZONES.begin(), UNTRUSTED_ZONES.end(), zone) != UNTRUSTED_ZONES.end();
}

bool ufw_enabled(const std::filesystem::path& conf) {
  std::ifstream file(conf);
  std::string line;
  while (std::getline(file, line)) {
    const std::string_view text = trimmed(line);
    const std::size_t equals = text.find('=');
    if (equals != std::string_view::npos && trimmed(text.substr(0, equals)) == "ENABLED") {
      return trimmed(text.substr(equals + 1)) == "yes";
    }
  }
  return false;
}

// The zone firewalld applies to the connection of the default route: the interface's own zone,
// else the default zone; empty when firewalld names neither.
std::string active_zone(const FirewallTools& tools) {
  const std::string cmd(FIREWALLD);
  if (auto interface = tools.default_interface ? tools.default_interface() : std::nullopt) {
    std::string zone = answer(tools, {cmd, "--get-zone-of-interface=" + *interface});
    if (!zone.empty()) return zone;
  }
  return answer(tools, {cmd, "--get-default-zone"});
}

std::vector<std::string> in_zone(const std::string& zone, std::vector<std::string> argv) {
  if (!zone.empty()) argv.insert(argv.begin() + 1, "--zone=" + zone);
  return argv;
}

FirewallStatus firewalld_status(const FirewallTools& tools, const std::string& zone, std::uint16_t remote_port) {
  const std::string cmd(FIREWALLD);
  FirewallStatus status;
  status.allowed = succeeds(tools, in_zone(zone, {cmd, "--query-port=" + tcp_port(remote_port)})) &&
                   succeeds(tools, in_zone(zone, {cmd, "--query-port=" + udp_discovery_port()}));
  status.network_public = untrusted(zone);
  return status;
}

std::string ufw_how_to(std::uint16_t remote_port) {
  const std::string tcp = tcp_port(remote_port);
  const std::string udp = udp_discovery_port();
  return fmt::format(
      "ufw is active and only an administrator can read its rules: check with sudo ufw status that {} and {} are "
      "allowed, or allow them with sudo ufw allow {} and sudo ufw allow {}",
      tcp, udp, tcp, udp);
}

// Whether a rule list says anything is dropped or rejected (nft: "drop", "reject"; iptables:
// "DROP", "REJECT"), policies included. Which packets a rule matches is not judged.
bool drops_anything(std::string_view rules) {
  std::string word;
  for (std::size_t i = 0; i <= rules.size(); ++i) {
    const char c = i < rules.size() ? rules[i] : ' ';
    if (std::isalnum(static_cast<unsigned char>(c)) || c == '_') {
      word += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      continue;
    }
    if (word == "drop" || word == "reject") return true;
    word.clear();
  }
  return false;
}

// Without firewalld or ufw: the kernel's packet filter as nft or iptables lists it. Only an
// administrator can usually list it; then the state is unknown.
FirewallStatus packet_filter_status(const FirewallTools& tools, std::uint16_t remote_port) {
  struct Reader {
    std::vector<std::string> argv;
    const char* shown;
  };
  const std::array<Reader, 2> readers = {Reader{{"nft", "list", "ruleset"}, "sudo nft list ruleset"},
                                         Reader{{"iptables", "-S"}, "sudo iptables -S"}};
  const char* shown = nullptr;  // the first lister installed names the command to check with
  bool read_any = false;
  bool unreadable = false;
  bool drops = false;
  for (const Reader& reader : readers) {
    if (!tools.installed(reader.argv[0])) continue;
    if (!shown) shown = reader.shown;
    auto run = tools.run(reader.argv);
    if (!run || run.value().exit_code != 0) {
      unreadable = true;
      continue;
    }
    read_any = true;
    drops = drops || drops_anything(run.value().output);
  }
  if (!shown) shown = readers[0].shown;
  const std::string ports = fmt::format("{} and {}", tcp_port(remote_port), udp_discovery_port());
  FirewallStatus status;
  if (unreadable || !read_any) {
    status.how_to_check = fmt::format(
        "only an administrator can read this computer's firewall rules: check with {} that incoming {} are not "
        "dropped",
        shown, ports);
  } else if (drops) {
    status.how_to_check =
        fmt::format("this computer's firewall drops some incoming traffic: check with {} that incoming {} are let in",
                    shown, ports);
  } else {
    status.allowed = true;  // nothing in the rules drops anything
  }
  return status;
}

}  // namespace

FirewallKind detect_firewall(const FirewallTools& tools) {
  if (succeeds(tools, {std::string(FIREWALLD), "--state"})) return FirewallKind::Firewalld;
  if (tools.installed("ufw") && ufw_enabled(tools.ufw_conf)) return FirewallKind::Ufw;
  return FirewallKind::None;
}

FirewallStatus check_firewall(const FirewallTools& tools, std::uint16_t remote_port) {
  switch (detect_firewall(tools)) {
    case FirewallKind::Firewalld: return firewalld_status(tools, active_zone(tools), remote_port);
    case FirewallKind::Ufw: return {false, false, ufw_how_to(remote_port)};
    case FirewallKind::None: break;
  }
  return packet_filter_status(tools, remote_port);
}

vindle_core::Result<FirewallStatus> add_firewall_rule(const FirewallTools& tools, std::uint16_t remote_port,
                                                      bool public_network) {
  switch (detect_firewall(tools)) {
    case FirewallKind::Firewalld: {
      const std::string zone = active_zone(tools);
      if (untrusted(zone) && !public_network) {
        return vindle_core::fail(fmt::format(
            "this network is in firewalld's {} zone, meant for public networks: tick \"Also allow on this network\" "
            "to allow Auravindle on it",
            zone));
      }
      const std::vector<std::string> now = in_zone(
          zone, {std::string(FIREWALLD), "--add-port=" + tcp_port(remote_port), "--add-port=" + udp_discovery_port()});
      std::vector<std::string> for_good = now;
      for_good.push_back("--permanent");
      for (const auto& argv : {now, for_good}) {
        auto run = tools.run(argv);
        if (!run) return run.failure();
        if (run.value().exit_code != 0) {
          return vindle_core::fail("the system did not allow the change (the admin prompt was declined)");
        }
      }
      const FirewallStatus status = firewalld_status(tools, zone, remote_port);
      if (!status.allowed) return vindle_core::fail("the firewall rule was not added");
      return status;
    }
    case FirewallKind::Ufw:
      return vindle_core::fail(fmt::format("ufw is active: run sudo ufw allow {} and sudo ufw allow {}",
                                           tcp_port(remote_port), udp_discovery_port()));
    case FirewallKind::None: break;
  }
  FirewallStatus status = packet_filter_status(tools, remote_port);
  if (!status.allowed) return vindle_core::fail(status.how_to_check);
  return status;
}

}  // namespace vindle::discover
