/*
 * Converts IP addresses and address-port pairs to and from text. Formatting writes into the
 * caller's AddressText and returns a view of it, valid as long as that buffer; the to_string
 * overloads copy the text out. Parsing leaves the address to inet_pton and the port to parse_port.
 * An IPv6 address with a port stands in brackets, which keep its colons apart from the port's.
 */
#include "vindle_io/net/ip_address.hpp"

#include <arpa/inet.h>

#include <cstdio>
#include <cstring>

#include <fmt/format.h>

#include "vindle_core/excerpt.hpp"
#include "vindle_core/unicode_text.hpp"

namespace vindle_io {

namespace {

// Takes decimal digits only, so signs and spaces fail. The range is tested after each digit,
// before value can overflow: 65536 fails at its fifth digit. port is written on success alone.
bool parse_port(std::string_view text, std::uint16_t& port) {
  if (text.empty()) return false;
  std::uint32_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    if (value > 65535) return false;
  }
  port = static_cast<std::uint16_t>(value);
  return true;
}

}  // namespace

std::string_view format_ip(const IpAddress& ip, AddressText& text) {
  const int family = ip.is_v4() ? AF_INET : AF_INET6;
  // The returned view is measured by the terminator, so a failed conversion has to leave an empty
  // string behind.
  if (!inet_ntop(family, ip.bytes.data(), text.data(), static_cast<socklen_t>(text.size()))) text[0] = '\0';
  return std::string_view(text.data());
}

std::string_view format_socket_address(const SocketAddress& address, AddressText& text) {
  AddressText ip;
  const std::string_view ip_text = format_ip(address.ip, ip);
  const char* pattern = address.ip.is_v4() ? "%.*s:%u" : "[%.*s]:%u";
  const int length = std::snprintf(text.data(), text.size(), pattern, static_cast<int>(ip_text.size()), ip_text.data(),
                                   unsigned{address.port});
  return std::string_view(text.data(), length > 0 ? static_cast<std::size_t>(length) : 0);
}

std::string to_string(const IpAddress& ip) {
  AddressText text;
  return std::string(format_ip(ip, text));
}

std::string to_string(const SocketAddress& address) {
  AddressText text;
  return std::string(format_socket_address(address, text));
}

bool parse_ip_literal(std::string_view text, IpAddress& out) {
  char buffer[ADDRESS_TEXT_SIZE];
  // inet_pton needs a terminated copy. An embedded NUL would end that copy early and let whatever
  // follows it pass unseen, so it is refused.
  if (text.size() >= sizeof buffer || text.find('\0') != std::string_view::npos) return false;
  std::memcpy(buffer, text.data(), text.size());
  buffer[text.size()] = '\0';
  IpAddress ip;
  if (inet_pton(AF_INET, buffer, ip.bytes.data()) == 1) {
    ip.family = IpAddress::Family::V4;
  } else if (inet_pton(AF_INET6, buffer, ip.bytes.data()) == 1) {
    ip.family = IpAddress::Family::V6;
  } else {
    return false;
  }
  out = ip;
  return true;
}

vindle_core::Result<IpAddress> parse_ip(std::string_view text) {
  const std::string_view trimmed = vindle_core::trim_white_space(text);
  // Blank text is no error: it selects the unspecified IPv4 address.
  if (trimmed.empty()) return IpAddress::unspecified_v4();
  IpAddress ip;
  if (!parse_ip_literal(trimmed, ip)) {
    return vindle_core::fail(fmt::format("network adapter address {} is not an IP: {}", vindle_core::excerpt(trimmed),
                                         "invalid IP address syntax"));
  }
  return ip;
}

vindle_core::Result<SocketAddress> parse_socket_address(std::string_view text) {
  SocketAddress address;
  bool ok = false;
  // Brackets admit IPv6 only, their absence IPv4 only. "[::1]:80" splits into "::1" and "80"; a
  // bare "::1:80" is cut at its last colon and then refused, because "::1" is not IPv4.
  if (text.starts_with('[')) {
    const std::size_t close = text.find("]:");
    ok = close != std::string_view::npos && parse_ip_literal(text.substr(1, close - 1), address.ip) &&
         !address.ip.is_v4() && parse_port(text.substr(close + 2), address.port);
  } else {
    const std::size_t colon = text.rfind(':');
    ok = colon != std::string_view::npos && parse_ip_literal(text.substr(0, colon), address.ip) &&
         address.ip.is_v4() && parse_port(text.substr(colon + 1), address.port);
  }
  if (!ok) return vindle_core::fail("invalid socket address syntax");
  return address;
}

}  // namespace vindle_io
