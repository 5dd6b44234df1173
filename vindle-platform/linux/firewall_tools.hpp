#pragma once
// The firewall layer's programs on Linux: found by name in a search path, run with argv; the
// default route read from the kernel's route table.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "discover/firewall.hpp"

namespace vindle::linux_platform {

// The folders administrators' tools live in (nft, iptables, ufw), which a user's PATH often
// lacks, after the search path's own.
std::string with_admin_folders(std::string search_path);

discover::FirewallTools linux_firewall_tools(std::string search_path,
                                             std::filesystem::path ufw_conf = "/etc/ufw/ufw.conf",
                                             std::filesystem::path route_table = "/proc/net/route");

// The interface of the default route with the lowest metric in a /proc/net/route listing.
std::optional<std::string> default_route_interface(std::string_view route_table);

}  // namespace vindle::linux_platform
