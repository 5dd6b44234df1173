/*
 * Builds the firewall layer's tools from the process runner. Both callbacks hold their own copy of
 * the search path, so they stay usable after this call returns.
 */
#include "firewall_tools.hpp"

#include "process_runner.hpp"

namespace vindle_ui::linux_platform {

discover::FirewallTools linux_firewall_tools(std::string search_path, std::filesystem::path ufw_conf) {
  discover::FirewallTools tools;
  tools.run = [search_path](const std::vector<std::string>& argv) -> vindle_core::Result<discover::ToolRun> {
    auto run = run_program(argv, search_path);
    if (!run) return run.failure();
    return discover::ToolRun{run.value().exit_code, std::move(run.value().output)};
  };
  tools.installed = [search_path](const std::string& name) { return find_program(name, search_path).has_value(); };
  tools.ufw_conf = std::move(ufw_conf);
  return tools;
}

}  // namespace vindle_ui::linux_platform
