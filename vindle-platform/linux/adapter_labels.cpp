/*
 * Turns kernel interface names into the labels shown to the user. label_adapters collects the
 * distinct names, queries NetworkManager for them in one call, then adds the sysfs attributes from
 * kernel_facts and lets discover::adapter_label word the result. A missing attribute file stops
 * nothing: it reads as an empty line or no value, and the label rests on the facts that remain.
 */
#include "adapter_labels.hpp"

#include <charconv>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <string_view>
#include <system_error>

#include "network_manager_interfaces.hpp"

namespace vindle::linux_platform {

namespace {

namespace fs = std::filesystem;

std::string first_line(const fs::path& file) {
  std::ifstream in(file);
  std::string line;
  std::getline(in, line);
  return line;
}

// Parses leading digits only: "1" gives 1, while the empty line of an unreadable file gives
// nullopt.
std::optional<unsigned> number_in(const std::string& text) {
  unsigned value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end == text.data()) return std::nullopt;
  return value;
}

// The DEVTYPE= line of a uevent file.
std::string devtype_in(const fs::path& uevent) {
  std::ifstream in(uevent);
  constexpr std::string_view KEY = "DEVTYPE=";
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with(KEY)) return line.substr(KEY.size());
  }
  return {};
}

bool present(const fs::path& path) {
  // The error_code overload keeps an unreadable path from throwing; it counts as absent.
  std::error_code ignored;
  return fs::exists(path, ignored);
}

}  // namespace

discover::InterfaceFacts kernel_facts(const fs::path& interfaces, const std::string& name) {
  discover::InterfaceFacts facts{.name = name};
  // An interface name is one path component; anything else is not looked up.
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) return facts;
  const fs::path folder = interfaces / name;
  if (!present(folder)) return facts;
  facts.wireless = present(folder / "wireless") || present(folder / "phy80211");
  facts.hardware_type = number_in(first_line(folder / "type"));
  facts.devtype = devtype_in(folder / "uevent");
  facts.hardware = present(folder / "device");
  return facts;
}

void label_adapters(std::vector<NetAdapter>& adapters, GDBusConnection* manager_bus, const fs::path& interfaces,
                    std::chrono::milliseconds wait) {
  // A set, so adapters sharing a name cost one lookup.
  std::set<std::string> names;
  for (const NetAdapter& adapter : adapters) names.insert(adapter.name);
  const auto managed = network_manager_interfaces(manager_bus, names, std::chrono::steady_clock::now() + wait);
  std::map<std::string, std::string> labels;
  for (const std::string& name : names) {
    discover::InterfaceFacts facts = kernel_facts(interfaces, name);
    if (const auto found = managed.find(name); found != managed.end()) {
      facts.connection = found->second.connection;
      facts.manager_type = found->second.device_type;
    }
    labels[name] = discover::adapter_label(facts);
  }
  // The map is keyed by interface name, so each adapter must still carry its original name here; a
  // second call would treat labels as interface names.
  for (NetAdapter& adapter : adapters) adapter.name = labels[adapter.name];
}

}  // namespace vindle::linux_platform
