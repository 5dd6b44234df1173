/*
 * Gives the firewall discovery its access to the system as a set of callables: running a program,
 * looking one up, and naming the default route's interface. Both program callables use the same
 * search path exactly as passed in, so a caller who wants the admin folders extends it with
 * with_admin_folders beforehand.
 */
#include "firewall_tools.hpp"

#include <sstream>

#include "process_runner.hpp"
#include "xdg_files.hpp"

namespace vindle::linux_platform {

namespace {

constexpr unsigned long ROUTE_UP = 0x1;  // RTF_UP

}  // namespace

std::optional<std::string> default_route_interface(std::string_view route_table) {
  std::istringstream lines{std::string(route_table)};
  std::string line;
  std::getline(lines, line);  // the header
  std::optional<std::string> best;
  unsigned long best_metric = 0;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string interface, destination, gateway, flags, references, use, metric, mask;
    if (!(fields >> interface >> destination >> gateway >> flags >> references >> use >> metric >> mask)) continue;
    try {
      // Columns are hexadecimal; the default route is the one with destination 0 and mask 0.
      // std::stoul throws on non-numeric text, which the catch turns into a skipped line.
      if (std::stoul(destination, nullptr, 16) != 0 || std::stoul(mask, nullptr, 16) != 0) continue;
      if ((std::stoul(flags, nullptr, 16) & ROUTE_UP) == 0) continue;
      const unsigned long rank = std::stoul(metric);
      // The lowest metric wins: with 600 and then 100, the second replaces the first. On a tie the
      // earlier line stays.
      if (!best || rank < best_metric) {
        best = interface;
        best_metric = rank;
      }
    } catch (const std::exception&) {
      continue;  // not a route line
    }
  }
  return best;
}

std::string with_admin_folders(std::string search_path) {
  for (const char* folder : {"/usr/local/sbin", "/usr/sbin", "/sbin"}) {
    // Colons on both ends make the search match whole entries: "/sbin" isn't found inside
    // ":/usr/sbin:", so it is still added. Appending keeps the existing folders first in the
    // search.
    const std::string wrapped = ":" + search_path + ":";
    if (wrapped.find(std::string(":") + folder + ":") != std::string::npos) continue;
    search_path += search_path.empty() ? folder : std::string(":") + folder;
  }
  return search_path;
}

discover::FirewallTools linux_firewall_tools(std::string search_path, std::filesystem::path ufw_conf,
                                             std::filesystem::path route_table) {
  discover::FirewallTools tools;
  tools.run = [search_path](const std::vector<std::string>& argv) -> vindle_core::Result<discover::ToolRun> {
    auto run = run_program(argv, search_path);
    if (!run) return run.failure();
    return discover::ToolRun{run.value().exit_code, std::move(run.value().output)};
  };
  tools.installed = [search_path](const std::string& name) { return find_program(name, search_path).has_value(); };
  tools.default_interface = [route_table = std::move(route_table)]() -> std::optional<std::string> {
    // Read anew on each call, so a route that changed since set-up is seen.
    const auto table = read_whole_file(route_table);
    if (!table) return std::nullopt;
    return default_route_interface(*table);
  };
  tools.ufw_conf = std::move(ufw_conf);
  return tools;
}

}  // namespace vindle::linux_platform
