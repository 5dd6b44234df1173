#pragma once
// The name the adapter list shows for a network interface: the connection's own name where the
// network manager gives one, else the interface's kind beside its system name ("Wi-Fi (wlp2s0)"),
// else the system name alone.

#include <cstdint>
#include <optional>
#include <string>

namespace vindle::discover {

// What is known of one interface; every fact but the name may be missing.
struct InterfaceFacts {
  std::string name{};                       // the system's name, "wlp2s0"
  std::string connection{};                 // the network manager's active connection name
  std::uint32_t manager_type = 0;           // the network manager's device type; 0 when it has none
  bool wireless = false;                    // the kernel drives it as a wireless LAN
  std::optional<unsigned> hardware_type{};  // the kernel's ARPHRD_ number
  std::string devtype{};                    // the kernel's DEVTYPE ("wlan", "bridge", "wwan", ...)
  bool hardware = false;                    // backed by a device, not made in software
};

std::string adapter_label(const InterfaceFacts& facts);

}  // namespace vindle::discover
