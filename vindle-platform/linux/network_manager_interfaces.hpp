#pragma once
// What NetworkManager says of network interfaces, read over D-Bus within a deadline.

#include <gio/gio.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <set>
#include <string>

namespace vindle::linux_platform {

struct ManagedInterface {
  std::string connection;        // the active connection's name; empty when none is active
  std::uint32_t device_type = 0;  // NetworkManager's device type
};

// The wanted interfaces that NetworkManager on bus manages, by name. Gives what it read before
// the deadline: nothing when NetworkManager is not there or does not answer in time.
std::map<std::string, ManagedInterface> network_manager_interfaces(GDBusConnection* bus,
                                                                   const std::set<std::string>& wanted,
                                                                   std::chrono::steady_clock::time_point deadline);

}  // namespace vindle::linux_platform
