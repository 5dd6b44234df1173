#pragma once
// Converting socket addresses to and from the system's sockaddr forms.

#include <sys/socket.h>

#include "vindle_io/net/ip_address.hpp"

namespace vindle_io {

// Fills out with the address; returns the length of the form used (IPv4 or IPv6).
socklen_t to_sockaddr(const SocketAddress& address, sockaddr_storage& out);
SocketAddress from_sockaddr(const sockaddr_storage& in);

}  // namespace vindle_io
