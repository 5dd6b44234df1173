#pragma once
// Whether the system's firewall lets phones and other PCs in, and opening it: the running phone
// remote's TCP port and the discovery port. firewalld and ufw are driven through their own
// console tools; every argument is built from port numbers alone.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "vindle_core/result.hpp"
#include "vindle_ui/platform/remote_network.hpp"

namespace vindle_ui::discover {

struct ToolRun {
  int exit_code = -1;
  std::string output;
};

// The programs the firewall layer starts and the files it reads; tests put fakes in place.
struct FirewallTools {
  // Runs argv (argv[0] found by name) and waits; failure: the system's text when it cannot start.
  std::function<vindle_core::Result<ToolRun>(const std::vector<std::string>& argv)> run;
  // Whether a program of that name can be found.
  std::function<bool(const std::string& name)> installed;
  std::filesystem::path ufw_conf = "/etc/ufw/ufw.conf";
};

enum class FirewallKind { Firewalld, Ufw, None };

// firewalld when "firewall-cmd --state" succeeds, ufw when it is installed and enabled in its
// configuration, otherwise none (nothing that this program reads blocks inbound traffic).
FirewallKind detect_firewall(const FirewallTools& tools);

// allowed: both ports open (firewalld), unreadable (ufw: only an administrator can list its
// rules), or nothing blocks (none); network_public: firewalld's default zone is one meant for
// untrusted networks.
FirewallStatus check_firewall(const FirewallTools& tools, std::uint16_t remote_port);

// Opens both ports for now and for good (firewalld), or says what the administrator must run
// (ufw); the status read back afterwards, or "the firewall rule was not added".
vindle_core::Result<FirewallStatus> add_firewall_rule(const FirewallTools& tools, std::uint16_t remote_port);

}  // namespace vindle_ui::discover
