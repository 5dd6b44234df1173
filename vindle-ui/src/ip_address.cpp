/*
 * Converts IP addresses between text and raw bytes, with a v6 flag telling which family the bytes
 * belong to. Parsing ignores surrounding blanks and tries IPv4 before IPv6.
 */
#include "vindle_ui/ip_address.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>

#include <fmt/format.h>

namespace vindle_ui {

namespace {

std::string_view trim(std::string_view text) {
  // The cast matters because isspace is undefined for negative char values.
  const auto blank = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

}  // namespace

bool IpAddress::unspecified() const {
  // An IPv4 address uses only the first 4 bytes, so the rest must not influence the answer.
  const std::size_t length = v6 ? 16 : 4;
  return std::all_of(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(length),
                     [](std::uint8_t b) { return b == 0; });
}

std::string IpAddress::text() const {
  char buffer[INET6_ADDRSTRLEN] = {};
  inet_ntop(v6 ? AF_INET6 : AF_INET, bytes.data(), buffer, sizeof buffer);
  return buffer;
}

vindle_core::Result<IpAddress> parse_ip(std::string_view text) {
  const std::string trimmed(trim(text));
  IpAddress address;
  // Blank input is accepted and gives the default address, not an error.
  if (trimmed.empty()) return address;
  if (inet_pton(AF_INET, trimmed.c_str(), address.bytes.data()) == 1) return address;
  address.v6 = true;
  if (inet_pton(AF_INET6, trimmed.c_str(), address.bytes.data()) == 1) return address;
  return vindle_core::fail(
      fmt::format("network adapter address {} is not an IP: {}", trimmed, "invalid IP address syntax"));
}

}  // namespace vindle_ui
