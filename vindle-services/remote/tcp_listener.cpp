/*
 * Opens the phone remote's listening socket and closes it again. The descriptor sits in a UniqueFd
 * from the moment it exists, so each early return of open_tcp_listener closes it; on success it
 * moves into the TcpListener.
 */
#include "remote/tcp_listener.hpp"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "vindle_io/net/sockaddr.hpp"
#include "vindle_io/net/udp_socket.hpp"

namespace vindle::remote {

namespace {

constexpr int BACKLOG = 1024;  // room for bursts and for newcomers while full connections are churned

// To be called straight after the failing call: errno is read while the return value is built,
// before the caller's UniqueFd closes and could change it.
vindle_core::Failure system_failure() { return vindle_core::fail(vindle_io::system_error_text(errno)); }

}  // namespace

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) {
    reset();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

void UniqueFd::reset() {
  // The member is set to -1 before the close, so a second reset does nothing and cannot close a
  // reused number.
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
}

TcpListener::~TcpListener() {
  // Members are destroyed only after this body, so the socket is closed by hand to have the action
  // run afterwards. A moved-from listener has neither.
  fd_.reset();
  if (on_close_) on_close_();
}

vindle_core::Result<TcpListener> open_tcp_listener(const vindle_io::SocketAddress& address) {
  const int family = address.ip.is_v4() ? AF_INET : AF_INET6;
  UniqueFd fd(::socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP));
  if (!fd) return system_failure();
  const int on = 1;
  // A restarted remote takes its port back at once, though the last connections still linger.
  if (setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) return system_failure();
  if (family == AF_INET6 && setsockopt(fd.get(), IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on) != 0) {
    return system_failure();
  }
  sockaddr_storage storage;
  const socklen_t length = vindle_io::to_sockaddr(address, storage);
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&storage), length) != 0) return system_failure();
  if (::listen(fd.get(), BACKLOG) != 0) return system_failure();
  sockaddr_storage bound{};
  socklen_t bound_length = sizeof bound;
  // With port 0 the system picks the port at bind, so the real one is asked for here.
  if (getsockname(fd.get(), reinterpret_cast<sockaddr*>(&bound), &bound_length) != 0) return system_failure();
  return TcpListener(std::move(fd), vindle_io::from_sockaddr(bound).port);
}

}  // namespace vindle::remote
