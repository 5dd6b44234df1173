#pragma once
// IP address texts as the engine's adapter, the phone remote and the network scans take them.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "vindle_core/result.hpp"

namespace vindle_ui {

struct IpAddress {
  bool v6 = false;
  std::array<std::uint8_t, 16> bytes{};  // IPv4 uses the first four

  bool unspecified() const;
  std::string text() const;  // standard notation
  bool operator==(const IpAddress&) const = default;
};

// Blank text (after trimming white space) is the unspecified IPv4 address 0.0.0.0 (every
// adapter); otherwise an IPv4 or IPv6 address in standard notation, no port, no host name.
// Fails with "network adapter address {} is not an IP: {}".
vindle_core::Result<IpAddress> parse_ip(std::string_view text);

}  // namespace vindle_ui
