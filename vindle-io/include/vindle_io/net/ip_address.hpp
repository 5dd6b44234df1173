#pragma once
// IP addresses and socket addresses as the user writes them: parsing with the engine's
// sentences, and the texts the status shows.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "vindle_core/result.hpp"

namespace vindle_io {

struct IpAddress {
  enum class Family : std::uint8_t { V4, V6 };
  Family family = Family::V4;
  std::array<std::uint8_t, 16> bytes{};  // network order; an IPv4 address uses the first 4

  bool is_v4() const { return family == Family::V4; }
  static IpAddress unspecified_v4() { return {}; }
  static IpAddress unspecified_v6() { return {Family::V6, {}}; }
  static IpAddress loopback_v4() { return {Family::V4, {127, 0, 0, 1}}; }
  bool operator==(const IpAddress&) const = default;
};

struct SocketAddress {
  IpAddress ip;
  std::uint16_t port = 0;
  bool operator==(const SocketAddress&) const = default;
};

// Room for the longest address text ("[" IPv6 "]:" port) and its terminating NUL.
inline constexpr std::size_t ADDRESS_TEXT_SIZE = 64;
using AddressText = std::array<char, ADDRESS_TEXT_SIZE>;

// Standard notation: dotted IPv4, compressed IPv6. Allocation-free forms write into text.
std::string_view format_ip(const IpAddress& ip, AddressText& text);
std::string_view format_socket_address(const SocketAddress& address, AddressText& text);
std::string to_string(const IpAddress& ip);
std::string to_string(const SocketAddress& address);

// An IPv4 or IPv6 address in standard notation (no port, no host name), untrimmed; none when
// the text is anything else.
bool parse_ip_literal(std::string_view text, IpAddress& out);

// Any IP address text of the program: trimmed; blank gives 0.0.0.0; otherwise an IPv4 or IPv6
// address, or "network adapter address {} is not an IP: {}".
vindle_core::Result<IpAddress> parse_ip(std::string_view text);

// "a.b.c.d:port" or "[v6]:port", exactly as written; failure: "invalid socket address syntax".
vindle_core::Result<SocketAddress> parse_socket_address(std::string_view text);

}  // namespace vindle_io
