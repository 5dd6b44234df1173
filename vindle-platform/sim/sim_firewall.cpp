// The simulated machine's firewall as its tools answer: firewalld by default, or only a packet
// filter that nft lists. The firewall layer above reads and changes it through argv as it does
// the real one.
//
// World member firewall {tool: "firewalld" (default) or "nft", zone (firewalld's zone of the
// connection, default "home"), open [ports open now, "8686/tcp"], permanent [ports kept across
// restarts], rules (nft: the listing, null: only an administrator can list it)}; admin_prompt
// "decline" makes every change exit as a refused authorisation does.

#include <algorithm>

#include "sim_backends.hpp"
#include "vindle_services/record_info.hpp"

namespace vindle::sim {

namespace {

using vindle_core::Result;
using discover::ToolRun;

constexpr std::string_view ZONE_OPTION = "--zone=";
constexpr std::string_view QUERY_PORT = "--query-port=";
constexpr std::string_view ADD_PORT = "--add-port=";
constexpr int FIREWALLD_NOT_RUNNING = 252;
constexpr int REFUSED = 11;  // firewall-cmd's exit when polkit refuses the change

std::string tool_of(const Json& firewall) { return firewall.value("tool", std::string("firewalld")); }

bool listed(const Json& ports, const std::string& port) {
  return ports.is_array() && std::find(ports.begin(), ports.end(), Json(port)) != ports.end();
}

ToolRun firewall_cmd(Json& world, std::vector<std::string> argv) {
  Json& firewall = world["firewall"];
  if (tool_of(firewall) != "firewalld") return {FIREWALLD_NOT_RUNNING, "not running\n"};
  const std::string zone = firewall.value("zone", std::string("home"));
  std::vector<std::string> options(argv.begin() + 1, argv.end());
  if (!options.empty() && options.front().starts_with(ZONE_OPTION)) {
    if (options.front().substr(ZONE_OPTION.size()) != zone) return {1, "Error: the simulation has one zone\n"};
    options.erase(options.begin());
  }
  if (options.size() == 1 && options[0] == "--state") return {0, "running\n"};
  if (options.size() == 1 && (options[0] == "--get-default-zone" || options[0].starts_with("--get-zone-of-interface="))) {
    return {0, zone + "\n"};
  }
  if (options.size() == 1 && options[0].starts_with(QUERY_PORT)) {
    const bool open = listed(firewall["open"], options[0].substr(QUERY_PORT.size()));
    return {open ? 0 : 1, open ? "yes\n" : "no\n"};
  }
  const bool permanent = !options.empty() && options.back() == "--permanent";
  if (permanent) options.pop_back();
  if (!options.empty() && std::all_of(options.begin(), options.end(), [](const std::string& o) { return o.starts_with(ADD_PORT); })) {
    if (world.value("admin_prompt", std::string("accept")) == "decline") return {REFUSED, "Authorization failed.\n"};
    Json& ports = firewall[permanent ? "permanent" : "open"];
    if (!ports.is_array()) ports = Json::array();
    for (const std::string& option : options) {
      const std::string port = option.substr(ADD_PORT.size());
      if (!listed(ports, port)) ports.push_back(port);
    }
    return {0, "success\n"};
  }
  return {2, "usage: see firewall-cmd -h\n"};
}

}  // namespace

discover::FirewallTools sim_firewall_tools(std::shared_ptr<SimWorld> world) {
  discover::FirewallTools tools;
  tools.run = [world](const std::vector<std::string>& argv) -> Result<ToolRun> {
    return world->change([&](Json& world) -> Result<ToolRun> {
      const std::string tool = tool_of(world["firewall"]);
      if (!argv.empty() && argv[0] == "firewall-cmd" && tool == "firewalld") return firewall_cmd(world, argv);
      if (argv == std::vector<std::string>{"nft", "list", "ruleset"} && tool == "nft") {
        const Json& rules = world["firewall"]["rules"];
        if (!rules.is_string()) return ToolRun{1, "Operation not permitted (you must be root)\n"};
        return ToolRun{0, rules.get<std::string>()};
      }
      return vindle_core::fail("No such file or directory (os error 2)");
    });
  };
  tools.installed = [world](const std::string& name) {
    const std::string tool = world->change([](Json& world) { return tool_of(world["firewall"]); });
    return (name == "firewall-cmd" && tool == "firewalld") || (name == "nft" && tool == "nft");
  };
  tools.default_interface = [world]() -> std::optional<std::string> {
    return world->change([](Json& world) -> std::optional<std::string> {
      const auto adapters = records_of<NetAdapter>(world["adapters"]);
      if (adapters.empty()) return std::nullopt;
      return adapters.front().name;
    });
  };
  return tools;
}

}  // namespace vindle::sim
