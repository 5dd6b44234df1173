#pragma once
// The firewall layer's programs on Linux: found by name in a search path, run with argv.

#include <filesystem>
#include <string>

#include "discover/firewall.hpp"

namespace vindle_ui::linux_platform {

discover::FirewallTools linux_firewall_tools(std::string search_path,
                                             std::filesystem::path ufw_conf = "/etc/ufw/ufw.conf");

}  // namespace vindle_ui::linux_platform
