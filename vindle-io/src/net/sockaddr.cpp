/*
 * Translates between SocketAddress and the socket API's sockaddr_storage for both IP families.
 * Address bytes are copied as they stand, in network order; the port is converted.
 */
#include "vindle_io/net/sockaddr.hpp"

#include <netinet/in.h>

#include <cstring>

namespace vindle_io {

socklen_t to_sockaddr(const SocketAddress& address, sockaddr_storage& out) {
  // Also clears the IPv6 flow label and scope, which are not set below.
  std::memset(&out, 0, sizeof out);
  if (address.ip.is_v4()) {
    auto& v4 = reinterpret_cast<sockaddr_in&>(out);
    v4.sin_family = AF_INET;
    v4.sin_port = htons(address.port);
    std::memcpy(&v4.sin_addr, address.ip.bytes.data(), 4);
    return sizeof(sockaddr_in);
  }
  auto& v6 = reinterpret_cast<sockaddr_in6&>(out);
  v6.sin6_family = AF_INET6;
  v6.sin6_port = htons(address.port);
  std::memcpy(&v6.sin6_addr, address.ip.bytes.data(), 16);
  return sizeof(sockaddr_in6);
}

SocketAddress from_sockaddr(const sockaddr_storage& in) {
  SocketAddress address;
  if (in.ss_family == AF_INET6) {
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(in);
    address.ip.family = IpAddress::Family::V6;
    std::memcpy(address.ip.bytes.data(), &v6.sin6_addr, 16);
    address.port = ntohs(v6.sin6_port);
  } else {
    // Every family but AF_INET6 is read as IPv4, and the address keeps its default family.
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(in);
    std::memcpy(address.ip.bytes.data(), &v4.sin_addr, 4);
    address.port = ntohs(v4.sin_port);
  }
  return address;
}

}  // namespace vindle_io
