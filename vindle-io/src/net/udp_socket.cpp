/*
 * Owns a UDP socket descriptor and wraps the calls on it, reporting failures as results or status
 * values. bind opens the descriptor; moves hand it over and leave -1 behind, and the destructor
 * closes it. Both ways of receiving go through receive_with, which sorts the outcome into a
 * datagram, an oversize one, a timeout or a failure. Plain receive waits as long as
 * set_read_timeout allows, while receive_within brings its own limit.
 */
#include "vindle_io/net/udp_socket.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <utility>

#include "vindle_io/net/sockaddr.hpp"

namespace vindle_io {

std::string_view system_error_text(int error, std::span<char> buffer) {
  char description[128];
  // The GNU strerror_r returns the text, not always in our buffer.
  const char* text = strerror_r(error, description, sizeof description);
  const int length = std::snprintf(buffer.data(), buffer.size(), "%s (os error %d)", text, error);
  // snprintf returns the length the whole text would need, so a cut text is measured by the buffer
  // less its terminator.
  return std::string_view(buffer.data(), length < 0 ? 0 : std::min<std::size_t>(length, buffer.size() - 1));
}

std::string system_error_text(int error) {
  char buffer[192];
  return std::string(system_error_text(error, buffer));
}

UdpSocket::UdpSocket(UdpSocket&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

UdpSocket& UdpSocket::operator=(UdpSocket&& other) noexcept {
  // Without this check a self-move would close the descriptor and go on holding its stale number.
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

UdpSocket::~UdpSocket() {
  if (fd_ >= 0) ::close(fd_);
}

vindle_core::Result<UdpSocket> UdpSocket::bind(const SocketAddress& local) {
  const int family = local.ip.is_v4() ? AF_INET : AF_INET6;
  UdpSocket socket(::socket(family, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP));
  // On this and the later error returns the text is built from errno first; only then does the
  // destructor run and close the descriptor.
  if (!socket) return vindle_core::fail(system_error_text(errno));
  if (family == AF_INET6) {
    const int on = 1;
    // Limits the socket to IPv6, which leaves the same port free for an IPv4 socket. Linux accepts
    // the option only before bind.
    if (setsockopt(socket.fd_, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on) != 0) {
      return vindle_core::fail(system_error_text(errno));
    }
  }
  sockaddr_storage address;
  const socklen_t length = to_sockaddr(local, address);
  if (::bind(socket.fd_, reinterpret_cast<const sockaddr*>(&address), length) != 0) {
    return vindle_core::fail(system_error_text(errno));
  }
  return socket;
}

vindle_core::Result<void> UdpSocket::set_read_timeout(std::chrono::milliseconds timeout) {
  // Split into whole seconds and microseconds: 1500 ms becomes 1 s and 500000 us. A timeout of
  // zero would mean waiting without limit.
  const timeval tv{static_cast<time_t>(timeout.count() / 1000), static_cast<suseconds_t>(timeout.count() % 1000 * 1000)};
  if (setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0) return vindle_core::fail(system_error_text(errno));
  return {};
}

vindle_core::Result<void> UdpSocket::request_receive_buffer(std::size_t bytes) {
  // Linux doubles the request to cover its own bookkeeping; half of INT_MAX leaves room for that.
  const int size = static_cast<int>(std::min<std::size_t>(bytes, INT_MAX / 2));
  if (setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &size, sizeof size) != 0) {
    return vindle_core::fail(system_error_text(errno));
  }
  return {};
}

// Reads back what the kernel granted, on Linux with the doubling included.
std::optional<std::size_t> UdpSocket::receive_buffer() const {
  int size = 0;
  socklen_t length = sizeof size;
  if (getsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &size, &length) != 0 || size < 0) return std::nullopt;
  return static_cast<std::size_t>(size);
}

vindle_core::Result<void> UdpSocket::allow_broadcast() {
  const int on = 1;
  if (setsockopt(fd_, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0) return vindle_core::fail(system_error_text(errno));
  return {};
}

// Also tells which port the kernel picked when bind was given port 0.
std::optional<std::uint16_t> UdpSocket::local_port() const {
  sockaddr_storage address;
  socklen_t length = sizeof address;
  if (getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) return std::nullopt;
  return from_sockaddr(address).port;
}

// Returns 0 or an errno value and does not wait: a full send buffer comes back as EAGAIN, a short
// send as EMSGSIZE.
int UdpSocket::send_to(std::span<const std::uint8_t> datagram, const SocketAddress& to) noexcept {
  sockaddr_storage address;
  const socklen_t length = to_sockaddr(to, address);
  const ssize_t sent = ::sendto(fd_, datagram.data(), datagram.size(), MSG_DONTWAIT | MSG_NOSIGNAL,
                                reinterpret_cast<const sockaddr*>(&address), length);
  if (sent < 0) return errno;
  return static_cast<std::size_t>(sent) == datagram.size() ? 0 : EMSGSIZE;
}

UdpSocket::Received UdpSocket::receive(std::span<std::uint8_t> buffer) noexcept { return receive_with(buffer, 0); }

UdpSocket::Received UdpSocket::receive_within(std::span<std::uint8_t> buffer, std::chrono::nanoseconds wait) noexcept {
  // What is there already is taken without a wait: a busy port costs one call per datagram.
  Received received = receive_with(buffer, MSG_DONTWAIT);
  // Only an empty queue is worth waiting on; a datagram or a failure goes back at once.
  if (received.kind != Received::Kind::TimedOut || wait <= std::chrono::nanoseconds::zero()) return received;
  pollfd ready{fd_, POLLIN, 0};
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(wait);
  // ppoll takes nanoseconds, where poll would round to whole milliseconds: 2.5 ms becomes 0 s and
  // 2500000 ns.
  const timespec limit{static_cast<time_t>(seconds.count()), static_cast<long>((wait - seconds).count())};
  // Expiry, a signal and a poll error all come back as TimedOut.
  if (::ppoll(&ready, 1, &limit, nullptr) <= 0) return received;
  // Still without blocking, since readiness is no promise: Linux may discard a datagram with a bad
  // checksum after reporting it.
  return receive_with(buffer, MSG_DONTWAIT);
}

UdpSocket::Received UdpSocket::receive_with(std::span<std::uint8_t> buffer, int flags) noexcept {
  Received received;
  sockaddr_storage address;
  socklen_t length = sizeof address;
  // MSG_TRUNC: the call returns the datagram's real length, so a cut one can be recognised.
  const ssize_t size = ::recvfrom(fd_, buffer.data(), buffer.size(), MSG_TRUNC | flags,
                                  reinterpret_cast<sockaddr*>(&address), &length);
  if (size < 0) {
    received.kind = errno == EAGAIN || errno == EWOULDBLOCK ? Received::Kind::TimedOut : Received::Kind::Failed;
    return received;
  }
  received.from = from_sockaddr(address);
  // With a 1500-byte buffer, a datagram of 2000 bytes gives a size of 2000 and is reported as
  // oversize.
  if (static_cast<std::size_t>(size) > buffer.size()) {
    received.kind = Received::Kind::Oversize;
    return received;
  }
  received.kind = Received::Kind::Datagram;
  received.size = static_cast<std::size_t>(size);
  return received;
}

}  // namespace vindle_io
