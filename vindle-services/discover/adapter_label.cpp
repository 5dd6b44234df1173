#include "discover/adapter_label.hpp"

#include <initializer_list>
#include <string_view>

namespace vindle::discover {

namespace {

enum class Kind { Unknown, Ethernet, WiFi, MobileBroadband, Bluetooth, Vpn };

// NetworkManager's NMDeviceType values that say the kind outright.
constexpr std::uint32_t NM_ETHERNET = 1;
constexpr std::uint32_t NM_WIFI = 2;
constexpr std::uint32_t NM_BLUETOOTH = 5;
constexpr std::uint32_t NM_MODEM = 8;
constexpr std::uint32_t NM_TUN = 16;
constexpr std::uint32_t NM_WIREGUARD = 29;

// The kernel's ARPHRD_ values met here.
constexpr unsigned ARPHRD_ETHER = 1;
constexpr unsigned ARPHRD_NONE = 65534;  // tun and WireGuard: IP with no link layer

Kind manager_kind(std::uint32_t type) {
  switch (type) {
    case NM_ETHERNET: return Kind::Ethernet;
    case NM_WIFI: return Kind::WiFi;
    case NM_BLUETOOTH: return Kind::Bluetooth;
    case NM_MODEM: return Kind::MobileBroadband;
    case NM_TUN:
    case NM_WIREGUARD: return Kind::Vpn;
    default: return Kind::Unknown;
  }
}

bool named(std::string_view name, std::initializer_list<std::string_view> prefixes) {
  for (const std::string_view prefix : prefixes) {
    if (name.starts_with(prefix)) return true;
  }
  return false;
}

Kind kernel_kind(const InterfaceFacts& facts) {
  if (facts.devtype == "wlan" || facts.wireless) return Kind::WiFi;
  if (facts.devtype == "wwan") return Kind::MobileBroadband;
  if (facts.devtype == "bluetooth") return Kind::Bluetooth;
  // Bridges, bonds, VLANs and the like carry Ethernet frames without being a cable of their own.
  if (!facts.devtype.empty()) return Kind::Unknown;
  if (facts.hardware_type == ARPHRD_NONE) return Kind::Vpn;
  if (facts.hardware_type == ARPHRD_ETHER && facts.hardware) return Kind::Ethernet;
  if (facts.hardware_type && facts.hardware_type != ARPHRD_ETHER) return Kind::Unknown;
  // The systemd and classic naming schemes, for what the kernel facts leave open (a container's
  // eth0 has no device behind it, yet is its Ethernet).
  if (named(facts.name, {"wl"})) return Kind::WiFi;
  if (named(facts.name, {"ww"})) return Kind::MobileBroadband;
  if (named(facts.name, {"en", "eth"})) return Kind::Ethernet;
  if (named(facts.name, {"wg", "tun"})) return Kind::Vpn;
  return Kind::Unknown;
}

}  // namespace

std::string adapter_label(const InterfaceFacts& facts) {
  if (!facts.connection.empty()) return facts.connection;
  Kind kind = manager_kind(facts.manager_type);
  if (kind == Kind::Unknown) kind = kernel_kind(facts);
  const auto with_kind = [&](std::string_view word) { return std::string(word) + " (" + facts.name + ")"; };
  switch (kind) {
    case Kind::Ethernet: return with_kind("Ethernet");
    case Kind::WiFi: return with_kind("Wi-Fi");
    case Kind::MobileBroadband: return with_kind("Mobile broadband");
    case Kind::Bluetooth: return with_kind("Bluetooth");
    case Kind::Vpn: return with_kind("VPN");
    case Kind::Unknown: break;
  }
  return facts.name;
}

}  // namespace vindle::discover
