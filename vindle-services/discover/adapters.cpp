/*
 * Turns interface addresses in host byte order into adapter records with a broadcast address, then
 * picks from those records and the bind address where discovery probes go.
 */
#include "discover/adapters.hpp"

namespace vindle::discover {

namespace {

vindle_io::IpAddress ipv4(std::uint32_t address) {
  return {vindle_io::IpAddress::Family::V4,
          {static_cast<std::uint8_t>(address >> 24), static_cast<std::uint8_t>(address >> 16),
           static_cast<std::uint8_t>(address >> 8), static_cast<std::uint8_t>(address)}};
}

bool unspecified(const vindle_io::IpAddress& address) {
  return address == vindle_io::IpAddress::unspecified_v4() || address == vindle_io::IpAddress::unspecified_v6();
}

}  // namespace

std::optional<NetAdapter> ipv4_adapter(std::string name, std::uint32_t address, std::uint32_t netmask) {
  if ((address >> 24) == 127 || (address >> 16) == 0xA9FE) return std::nullopt;
  const vindle_io::IpAddress ip = ipv4(address);
  return NetAdapter{std::move(name), vindle_io::to_string(ip), ipv4(address | ~netmask)};
}

std::vector<vindle_io::SocketAddress> discovery_targets(const std::vector<NetAdapter>& adapters,
                                                        const vindle_io::IpAddress& bind) {
  std::vector<vindle_io::SocketAddress> targets;
  const bool any = unspecified(bind);
  const std::string bind_text = vindle_io::to_string(bind);
  for (const NetAdapter& adapter : adapters) {
    // The adapter holds its address as text, so bind is compared as text too.
    if ((any || bind_text == adapter.ip) && adapter.broadcast) targets.push_back({*adapter.broadcast, DISCOVERY_PORT});
  }
  // Added outside the loop, so the list is not empty even without adapters.
  targets.push_back({ipv4(0xFFFFFFFF), DISCOVERY_PORT});
  return targets;
}

}  // namespace vindle::discover
