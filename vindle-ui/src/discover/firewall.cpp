/*
 * Finds which firewall is in charge, then queries or changes it through the tools passed in, so no
 * process is started here directly. Checking and adding both begin with detection, and firewalld
 * wins when ufw is enabled too. Adding ends with the same query that checking uses, so success
 * rests on what firewalld then reports. A tool that cannot start counts as "no" when asked a
 * question, but its failure is passed on when a rule is being added.
 */
#include "discover/firewall.hpp"

#include <algorithm>
#include <array>
#include <fstream>
#include <string_view>

#include <fmt/format.h>

namespace vindle_ui::discover {

namespace {

constexpr std::string_view FIREWALLD = "firewall-cmd";
constexpr std::array<std::string_view, 5> UNTRUSTED_ZONES = {"public", "external", "dmz", "block", "drop"};

// Strips quotes along with blanks, so ENABLED="yes" and ENABLED=yes read alike. The view returned
// points into the caller's text, which must outlive it.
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

std::string tcp_port(std::uint16_t port) { return fmt::format("{}/tcp", port); }
std::string udp_discovery_port() { return fmt::format("{}/udp", DISCOVERY_PORT); }

// The first ENABLED line decides. A missing file gives no lines and so false, and "# ENABLED=yes"
// does not count because its key is read as "# ENABLED".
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

FirewallStatus firewalld_status(const FirewallTools& tools, std::uint16_t remote_port) {
  const std::string cmd(FIREWALLD);
  FirewallStatus status;
  // Without --zone and --permanent, firewalld answers for the default zone's running rules. The
  // second port is asked about only if the first is open.
  status.allowed = succeeds(tools, {cmd, "--query-port=" + tcp_port(remote_port)}) &&
                   succeeds(tools, {cmd, "--query-port=" + udp_discovery_port()});
  if (auto zone = tools.run({cmd, "--get-default-zone"}); zone && zone.value().exit_code == 0) {
    const std::string_view name = trimmed(zone.value().output);
    status.network_public = std::find(UNTRUSTED_ZONES.begin(), UNTRUSTED_ZONES.end(), name) != UNTRUSTED_ZONES.end();
  }
  return status;
}

}  // namespace

FirewallKind detect_firewall(const FirewallTools& tools) {
  if (succeeds(tools, {std::string(FIREWALLD), "--state"})) return FirewallKind::Firewalld;
  // Asking for the program first keeps a configuration file left behind by a removed ufw from
  // counting.
  if (tools.installed("ufw") && ufw_enabled(tools.ufw_conf)) return FirewallKind::Ufw;
  return FirewallKind::None;
}

FirewallStatus check_firewall(const FirewallTools& tools, std::uint16_t remote_port) {
  switch (detect_firewall(tools)) {
    case FirewallKind::Firewalld: return firewalld_status(tools, remote_port);
    case FirewallKind::Ufw: return {false, false};
    case FirewallKind::None: break;
  }
  return {true, false};
}

vindle_core::Result<FirewallStatus> add_firewall_rule(const FirewallTools& tools, std::uint16_t remote_port) {
  switch (detect_firewall(tools)) {
    case FirewallKind::Firewalld: {
      const std::vector<std::string> now = {std::string(FIREWALLD), "--add-port=" + tcp_port(remote_port),
                                            "--add-port=" + udp_discovery_port()};
      // A plain --add-port works at once but is lost on reload, while --permanent is stored
      // without touching the running rules, so both runs are needed. For port 4000 each carries
      // --add-port=4000/tcp.
      std::vector<std::string> for_good = now;
      for_good.push_back("--permanent");
      for (const auto& argv : {now, for_good}) {
        auto run = tools.run(argv);
        if (!run) return run.failure();
        if (run.value().exit_code != 0) {
          return vindle_core::fail("the system did not allow the change (the admin prompt was declined)");
        }
      }
      const FirewallStatus status = firewalld_status(tools, remote_port);
      if (!status.allowed) return vindle_core::fail("the firewall rule was not added");
      return status;
    }
    case FirewallKind::Ufw:
      return vindle_core::fail(fmt::format("ufw is active: run sudo ufw allow {} and sudo ufw allow {}",
                                           tcp_port(remote_port), udp_discovery_port()));
    case FirewallKind::None: break;
  }
  return FirewallStatus{true, false};
}

}  // namespace vindle_ui::discover
