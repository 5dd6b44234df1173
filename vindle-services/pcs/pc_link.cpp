/*
 * Turns link text into host, port and code, and decides which hosts and addresses count as the
 * user's own network. parse_pc_link cuts the text into views, checks the code first, then the
 * port, and lower-cases the host before private_host judges it. private_address serves both
 * literal hosts here and the addresses a name resolves to in call_pc.
 */
#include "pcs/pc_link.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "vindle_core/unicode_text.hpp"

namespace vindle::pcs {

namespace {

constexpr std::string_view PREFIX = "http://";
constexpr std::string_view NOT_OWN_NETWORK = "only PCs on your own network or Tailscale can be controlled";

vindle_core::Result<PcLink> link_fault(std::string_view fault) {
  return vindle_core::fail(fmt::format("not an Auravindle remote link: {}", fault));
}

bool ascii_alphanumeric(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// A decimal number 0-65535, optionally after one "+".
bool read_port(std::string_view text, std::uint16_t& port) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return false;
  std::uint32_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    // Checked after every digit, so value stays far below overflow however long the text is. 0
    // passes here and is refused by parse_pc_link.
    if (value > 65535) return false;
  }
  port = static_cast<std::uint16_t>(value);
  return true;
}

bool ipv4_literal(std::string_view host, vindle_io::IpAddress& address) {
  return vindle_io::parse_ip_literal(host, address) && address.is_v4();
}

}  // namespace

bool private_address(const vindle_io::IpAddress& address) {
  const auto& b = address.bytes;
  if (address.is_v4()) {
    // The masks test the leading bits of the second byte: 100.64 to 100.127 for the /10, and
    // 172.16 to 172.31 for the /12.
    return b[0] == 10 || (b[0] == 100 && (b[1] & 0xC0) == 64) || b[0] == 127 || (b[0] == 169 && b[1] == 254) ||
           (b[0] == 172 && (b[1] & 0xF0) == 16) || (b[0] == 192 && b[1] == 168);
  }
  const bool loopback = std::all_of(b.begin(), b.end() - 1, [](std::uint8_t byte) { return byte == 0; }) && b[15] == 1;
  return loopback || (b[0] & 0xFE) == 0xFC;
}

// Judges a name by its form only, without resolving it. The suffix test is case-sensitive, so the
// host must already be lower-cased.
bool private_host(std::string_view host) {
  if (vindle_io::IpAddress address; ipv4_literal(host, address)) return private_address(address);
  if (!host.ends_with(".local") && !host.ends_with(".ts.net")) return false;
  return std::all_of(host.begin(), host.end(), [](char c) { return ascii_alphanumeric(c) || c == '-' || c == '.'; });
}

vindle_core::Result<PcLink> parse_pc_link(std::string_view link) {
  link = vindle_core::trim_white_space(link);
  if (!link.starts_with(PREFIX)) return link_fault("it must start with http://");
  std::string_view rest = link.substr(PREFIX.size());
  const std::size_t authority_end = std::min(rest.find_first_of("/?"), rest.size());
  const std::string_view authority = rest.substr(0, authority_end);
  std::string_view query = rest.substr(authority_end);
  query.remove_prefix(std::min(query.find_first_not_of("/?"), query.size()));

  std::optional<std::string_view> code;
  // The first "t=" piece wins, even with nothing after it; that case is then reported as damaged,
  // not missing.
  for (std::size_t start = 0; start <= query.size() && !code;) {
    const std::size_t end = std::min(query.find('&', start), query.size());
    const std::string_view piece = query.substr(start, end - start);
    if (piece.size() >= 2 && piece.starts_with("t=")) code = piece.substr(2);
    start = end + 1;
  }
  if (!code) return link_fault("the ?t= code is missing");
  // Letters and digits only, since the code is placed unescaped in a request header.
  if (code->empty() || code->size() > MAX_CODE_BYTES || !std::all_of(code->begin(), code->end(), ascii_alphanumeric)) {
    return link_fault("the ?t= code is damaged");
  }

  PcLink parsed;
  parsed.code = std::string(*code);
  std::string_view host = authority;
  if (const std::size_t colon = authority.find(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    if (!read_port(authority.substr(colon + 1), parsed.port)) return link_fault("the port is not a number");
  }
  parsed.host = std::string(host);
  std::transform(parsed.host.begin(), parsed.host.end(), parsed.host.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  if (!private_host(parsed.host) || parsed.port == 0) return link_fault(NOT_OWN_NETWORK);
  return parsed;
}

}  // namespace vindle::pcs
