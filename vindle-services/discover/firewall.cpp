/*
 * Finds out which firewall is in charge, reports whether the program's incoming ports are let in,
 * and opens them where firewalld runs. Checking and adding both start with detect_firewall and
 * split three ways: firewalld is queried and changed by command, ufw yields only instructions to
 * type, and otherwise the nft and iptables listings are searched for drops. Commands run through
 * the FirewallTools passed in, and no state is kept between calls, so each call detects the
 * firewall and zone afresh.
 */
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

// Quotes are stripped along with white space, so ENABLED="yes" in a configuration file reads as
// yes. Text of nothing else gives an empty view.
std::string_view trimmed(std::string_view text) {
  constexpr std::string_view SPACE = " \t\r\n\"'";
  const std::size_t first = text.find_first_not_of(SPACE);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(SPACE) - first + 1);
}

// A tool that could not be run counts the same as one that answered with a failing exit code.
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

// The ports as the tools name them: the remote's TCP port, discovery's UDP port, then the audio
// ports in order, each once.
std::vector<std::string> port_names(const IncomingPorts& ports) {
  // Audio ports 5002, 0, 5000, 5002 add 5000/udp and 5002/udp: zero is skipped and repeats are
  // dropped. Searching the whole list also drops an audio port equal to the discovery port.
  std::vector<std::string> names{fmt::format("{}/tcp", ports.remote), fmt::format("{}/udp", DISCOVERY_PORT)};
  std::vector<std::uint16_t> audio = ports.audio;
  std::sort(audio.begin(), audio.end());
  for (std::uint16_t port : audio) {
    const std::string name = fmt::format("{}/udp", port);
    if (port != 0 && std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
  }
  return names;
}

// "a, b and c", each part as given.
std::string in_words(const std::vector<std::string>& parts) {
  std::string text;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) text += i + 1 == parts.size() ? " and " : ", ";
    text += parts[i];
  }
  return text;
}

std::vector<std::string> each_with(std::string_view before, const std::vector<std::string>& ports) {
  std::vector<std::string> out;
  for (const std::string& port : ports) out.push_back(std::string(before) + port);
  return out;
}

bool untrusted(std::string_view zone) {
  return std::find(UNTRUSTED_ZONES.begin(), UNTRUSTED_ZONES.end(), zone) != UNTRUSTED_ZONES.end();
}

// The first ENABLED line decides. A commented line has the key "#ENABLED" and does not match, and
// a file that cannot be opened counts as not enabled.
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
  // default_interface may be unset, so it is tested before the call. Without an interface, or when
  // its zone lookup fails, the default zone is asked for.
  if (auto interface = tools.default_interface ? tools.default_interface() : std::nullopt) {
    std::string zone = answer(tools, {cmd, "--get-zone-of-interface=" + *interface});
    if (!zone.empty()) return zone;
  }
  return answer(tools, {cmd, "--get-default-zone"});
}

std::vector<std::string> in_zone(const std::string& zone, std::vector<std::string> argv) {
  // The option goes right behind the program name, so argv must not be empty. With no zone the
  // command is left as it is and firewalld picks its default.
  if (!zone.empty()) argv.insert(argv.begin() + 1, "--zone=" + zone);
  return argv;
}

FirewallStatus firewalld_status(const FirewallTools& tools, const std::string& zone, const IncomingPorts& ports) {
  const std::string cmd(FIREWALLD);
  FirewallStatus status;
  status.allowed = true;
  for (const std::string& port : port_names(ports)) {
    // One refused port makes the whole answer false, and the remaining ports are then not queried.
    // A query that fails to run also counts as refused.
    status.allowed = status.allowed && succeeds(tools, in_zone(zone, {cmd, "--query-port=" + port}));
  }
  // Depends on the zone alone, whether or not the ports are open.
  status.network_public = untrusted(zone);
  return status;
}

// The commands an administrator types: without sudo when the program runs as one.
std::string as_typed(const FirewallTools& tools, std::string_view command) {
  return tools.administrator ? std::string(command) : "sudo " + std::string(command);
}

std::string ufw_allow_commands(const FirewallTools& tools, const IncomingPorts& ports) {
  return in_words(each_with(as_typed(tools, "ufw allow "), port_names(ports)));
}

std::string ufw_how_to(const FirewallTools& tools, const IncomingPorts& ports) {
  return fmt::format("ufw is active{}: check with {} that {} are allowed, or allow them with {}",
                     tools.administrator ? "" : " and only an administrator can read its rules",
                     as_typed(tools, "ufw status"), in_words(port_names(ports)), ufw_allow_commands(tools, ports));
}

// Whether a rule list says anything is dropped or rejected (nft: "drop", "reject"; iptables:
// "DROP", "REJECT"), policies included. Which packets a rule matches is not judged.
bool drops_anything(std::string_view rules) {
  std::string word;
  // Runs one step past the end with a space in place of a character, so a word that ends the text
  // is still compared. Whole words count: "policy drop;" and "-P INPUT DROP" match, "dropped" and
  // "no_drop" do not.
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

// Without firewalld or ufw: the kernel's packet filter as nft or iptables lists it. Usually only
// an administrator can list it; then the state is unknown. Without either tool nothing sets up
// a filter, and nothing is dropped.
FirewallStatus packet_filter_status(const FirewallTools& tools, const IncomingPorts& ports) {
  struct Reader {
    std::vector<std::string> argv;
    const char* shown;
  };
  const std::array<Reader, 2> readers = {Reader{{"nft", "list", "ruleset"}, "nft list ruleset"},
                                         Reader{{"iptables", "-S"}, "iptables -S"}};
  const char* shown = nullptr;  // the first lister installed names the command to check with
  bool unreadable = false;
  bool drops = false;
  for (const Reader& reader : readers) {
    if (!tools.installed(reader.argv[0])) continue;
    if (!shown) shown = reader.shown;
    auto run = tools.run(reader.argv);
    if (!run || run.value().exit_code != 0) {
      // One failed listing makes the result unknown even if the other tool answers, since
      // unreadable is tested before drops below.
      unreadable = true;
      continue;
    }
    drops = drops || drops_anything(run.value().output);
  }
  FirewallStatus status;
  if (!shown) {
    status.allowed = true;  // no firewall tool is installed
    return status;
  }
  const std::string check = as_typed(tools, shown);
  const std::string incoming = in_words(port_names(ports));
  if (unreadable) {
    // Both branches that leave the ports not allowed fill how_to_check, because add_firewall_rule
    // returns that text as its error.
    status.how_to_check = fmt::format("{}: check with {} that incoming {} are not dropped",
                                      tools.administrator ? "this computer's firewall rules could not be read"
                                                          : "only an administrator can read this computer's firewall rules",
                                      check, incoming);
  } else if (drops) {
    status.how_to_check = fmt::format(
        "this computer's firewall drops some incoming traffic: check with {} that incoming {} are let in", check,
        incoming);
  } else {
    status.allowed = true;  // nothing in the rules drops anything
  }
  return status;
}

}  // namespace

// firewalld is asked for its running state, so an installed but stopped one is passed over. It
// comes before ufw and wins if both are active; ufw must be installed as well as enabled in its
// configuration.
FirewallKind detect_firewall(const FirewallTools& tools) {
  if (succeeds(tools, {std::string(FIREWALLD), "--state"})) return FirewallKind::Firewalld;
  if (tools.installed("ufw") && ufw_enabled(tools.ufw_conf)) return FirewallKind::Ufw;
  return FirewallKind::None;
}

FirewallStatus check_firewall(const FirewallTools& tools, const IncomingPorts& ports) {
  switch (detect_firewall(tools)) {
    case FirewallKind::Firewalld: return firewalld_status(tools, active_zone(tools), ports);
    // Not reported as allowed even if fitting rules exist, because the ufw rules are not read
    // here.
    case FirewallKind::Ufw: return {false, false, ufw_how_to(tools, ports)};
    case FirewallKind::None: break;
  }
  return packet_filter_status(tools, ports);
}

vindle_core::Result<FirewallStatus> add_firewall_rule(const FirewallTools& tools, const IncomingPorts& ports,
                                                      bool public_network) {
  switch (detect_firewall(tools)) {
    case FirewallKind::Firewalld: {
      const std::string zone = active_zone(tools);
      // Refused before any command changes something, unless the caller has agreed to public
      // networks.
      if (untrusted(zone) && !public_network) {
        return vindle_core::fail(fmt::format(
            "this network is in firewalld's {} zone, meant for public networks: tick \"Also allow on this network\" "
            "to allow Auravindle on it",
            zone));
      }
      std::vector<std::string> now{std::string(FIREWALLD)};
      for (std::string& option : each_with("--add-port=", port_names(ports))) now.push_back(std::move(option));
      now = in_zone(zone, std::move(now));
      // firewalld keeps running and permanent rules apart: the first command takes effect now but
      // is lost on a reload, the second lasts but does not touch the running rules. Copied after
      // the zone is inserted, so both change the same zone.
      std::vector<std::string> for_good = now;
      for_good.push_back("--permanent");
      for (const auto& argv : {now, for_good}) {
        auto run = tools.run(argv);
        if (!run) return run.failure();
        if (run.value().exit_code != 0) {
          return vindle_core::fail("the system did not allow the change (the admin prompt was declined)");
        }
      }
      // Asks firewalld again instead of relying on the exit codes. The query has no --permanent,
      // so it confirms the running rules.
      const FirewallStatus status = firewalld_status(tools, zone, ports);
      if (!status.allowed) return vindle_core::fail("the firewall rule was not added");
      return status;
    }
    case FirewallKind::Ufw:
      // Nothing is changed for ufw; the commands to type are handed back as the failure.
      return vindle_core::fail(fmt::format("ufw is active: run {}", ufw_allow_commands(tools, ports)));
    case FirewallKind::None: break;
  }
  // No rule is added here either: success means the listing showed nothing that drops, or that
  // neither tool is installed.
  FirewallStatus status = packet_filter_status(tools, ports);
  if (!status.allowed) return vindle_core::fail(status.how_to_check);
  return status;
}

}  // namespace vindle::discover
