#pragma once
// The user's own system, which the platform reports once at start-up. A text that names that
// system (its defaults, its prompts, its devices) takes that system's words; a text that peers,
// files or another copy of the program read stays the same on every system.

#include <optional>
#include <string_view>

namespace vindle {

enum class HostSystem { Windows, Linux };

// The name the page is told with its command bridge: "windows" or "linux".
constexpr std::string_view host_system_name(HostSystem system) {
  return system == HostSystem::Windows ? "windows" : "linux";
}

constexpr std::optional<HostSystem> host_system_named(std::string_view name) {
  if (name == "windows") return HostSystem::Windows;
  if (name == "linux") return HostSystem::Linux;
  return std::nullopt;
}

// Of one text's two forms, the one in this system's words.
constexpr const char* in_words_of(HostSystem system, const char* on_windows, const char* on_linux) {
  return system == HostSystem::Windows ? on_windows : on_linux;
}

}  // namespace vindle
