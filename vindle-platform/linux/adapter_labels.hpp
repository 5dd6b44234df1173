#pragma once
// The names the adapter list shows on Linux: NetworkManager's connection names where it answers
// in time, else the kind the kernel reports beside the interface name.

#include <gio/gio.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "discover/adapter_label.hpp"
#include "vindle_services/remote_network.hpp"

namespace vindle::linux_platform {

// The kernel's facts of one interface under a sysfs network folder (/sys/class/net); only the
// name when the interface is not there.
discover::InterfaceFacts kernel_facts(const std::filesystem::path& interfaces, const std::string& name);

// Replaces each adapter's interface name by its label. manager_bus: the bus NetworkManager is
// on, or null; it gets at most `wait` to answer.
void label_adapters(std::vector<NetAdapter>& adapters, GDBusConnection* manager_bus,
                    const std::filesystem::path& interfaces, std::chrono::milliseconds wait);

}  // namespace vindle::linux_platform
