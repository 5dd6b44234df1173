#pragma once
// Whether the system's firewall lets phones and other PCs in, and opening it: the running phone
// remote's TCP port, the discovery port and the network audio's ports. firewalld and ufw are
// driven through their own console tools, other packet filters are read through nft or iptables;
// every argument is built from port numbers and names the tools themselves answered.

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
  // The program runs as an administrator (root): the commands it names need no sudo, and rules
  // it cannot read are not kept from it by rights.
  bool administrator = false;
};

enum class FirewallKind { Firewalld, Ufw, None };

// firewalld when "firewall-cmd --state" succeeds, ufw when it is installed and enabled in its
// configuration, otherwise none (whatever nft or iptables hold).
FirewallKind detect_firewall(const FirewallTools& tools);

// firewalld: every incoming port open in the zone of the active connection, which counts as
// public when it is a zone meant for untrusted networks. ufw, and packet filters whose rules
// cannot be read or drop anything: unknown, with how to check every port. No rules, or no tool
// that could set any up: allowed.
FirewallStatus check_firewall(const FirewallTools& tools, const IncomingPorts& ports);

// firewalld: opens every incoming port in the active connection's zone for now and for good; a
// zone for untrusted networks only when public_network is true. ufw and other filters: says what
// to run or check. Answers the status read back afterwards, or "the firewall rule was not added".
vindle_core::Result<FirewallStatus> add_firewall_rule(const FirewallTools& tools, const IncomingPorts& ports,
                                                      bool public_network);

}  // namespace vindle::discover
