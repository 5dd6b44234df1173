#pragma once
// Whether the system's firewall lets phones and other PCs in, and opening it: the running phone
// remote's TCP port and the discovery port. firewalld and ufw are driven through their own
// console tools, other packet filters are read through nft or iptables; every argument is built
// from port numbers and names the tools themselves answered.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "vindle_core/result.hpp"
#include "vindle_services/remote_network.hpp"

namespace vindle::discover {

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
  // The network interface of the default route: the connection phones and other PCs come in on.
  std::function<std::optional<std::string>()> default_interface;
  std::filesystem::path ufw_conf = "/etc/ufw/ufw.conf";
};

enum class FirewallKind { Firewalld, Ufw, None };

// firewalld when "firewall-cmd --state" succeeds, ufw when it is installed and enabled in its
// configuration, otherwise none (whatever nft or iptables hold).
FirewallKind detect_firewall(const FirewallTools& tools);

// firewalld: both ports open in the zone of the active connection, which counts as public when it
// is a zone meant for untrusted networks. ufw, and packet filters whose rules cannot be read or
// drop anything: unknown, with how to check. No rules at all: allowed.
FirewallStatus check_firewall(const FirewallTools& tools, std::uint16_t remote_port);

// firewalld: opens both ports in the active connection's zone for now and for good; a zone for
// untrusted networks only when public_network is true. ufw and other filters: says what to run or
// check. Answers the status read back afterwards, or "the firewall rule was not added".
vindle_core::Result<FirewallStatus> add_firewall_rule(const FirewallTools& tools, std::uint16_t remote_port,
                                                      bool public_network);

}  // namespace vindle::discover
