/*
 * Carries out one HTTP exchange with another PC over a fresh connection. call_pc parses the link,
 * resolves its host, tries the private addresses in turn, then sends the request and hands the
 * collected bytes to read_pc_reply. Resolver, connector, clock and limits come in through
 * PcCallSystem, while sending and receiving work directly on the connected descriptor. A step that
 * fails ends the call with its text, and the Connection closes the socket on every way out.
 */
#include "pcs/call_pc.hpp"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "pcs/pc_reply.hpp"
#include "vindle_core/json_write.hpp"
#include "vindle_io/net/sockaddr.hpp"
#include "vindle_io/net/udp_socket.hpp"

namespace vindle::pcs {

namespace {

using vindle_core::Json;
using vindle_core::Result;
using vindle_io::system_error_text;

// Splits milliseconds into seconds and microseconds: 1500 gives 1 s and 500000 µs. A limit of 0
// would become a zero timeval, which the socket options read as no timeout.
timeval to_timeval(std::chrono::milliseconds limit) {
  return {static_cast<time_t>(limit.count() / 1000), static_cast<suseconds_t>(limit.count() % 1000 * 1000)};
}

Result<std::vector<vindle_io::SocketAddress>> system_resolve(const std::string& host, std::uint16_t port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  // The port is passed as digits, so no service name has to be looked up.
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  if (const int error = getaddrinfo(host.c_str(), service.c_str(), &hints, &found); error != 0) {
    return vindle_core::fail(gai_strerror(error));
  }
  std::vector<vindle_io::SocketAddress> addresses;
  for (const addrinfo* entry = found; entry; entry = entry->ai_next) {
    if (entry->ai_family != AF_INET && entry->ai_family != AF_INET6) continue;
    sockaddr_storage storage{};
    std::memcpy(&storage, entry->ai_addr, std::min<std::size_t>(entry->ai_addrlen, sizeof storage));
    addresses.push_back(vindle_io::from_sockaddr(storage));
  }
  freeaddrinfo(found);
  return addresses;
}

// Starts the connect without blocking so that poll can bound the wait; the socket is owned from
// its creation, so an early return closes it.
Result<Connection> system_connect(const vindle_io::SocketAddress& to, std::chrono::milliseconds limit) {
  Connection connection(::socket(to.ip.is_v4() ? AF_INET : AF_INET6, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (connection.get() < 0) return vindle_core::fail(system_error_text(errno));
  sockaddr_storage address;
  const socklen_t length = vindle_io::to_sockaddr(to, address);
  if (::connect(connection.get(), reinterpret_cast<const sockaddr*>(&address), length) != 0) {
    if (errno != EINPROGRESS) return vindle_core::fail(system_error_text(errno));
    pollfd watch{connection.get(), POLLOUT, 0};
    int ready;
    do {
      ready = ::poll(&watch, 1, static_cast<int>(limit.count()));
    } while (ready < 0 && errno == EINTR);
    if (ready < 0) return vindle_core::fail(system_error_text(errno));
    if (ready == 0) return vindle_core::fail(system_error_text(ETIMEDOUT));
    // poll also reports a socket whose connect failed, so readiness alone proves nothing; SO_ERROR
    // holds the outcome, 0 meaning connected.
    int error = 0;
    socklen_t error_length = sizeof error;
    if (getsockopt(connection.get(), SOL_SOCKET, SO_ERROR, &error, &error_length) != 0) error = errno;
    if (error != 0) return vindle_core::fail(system_error_text(error));
  }
  // Blocking from here on: the read and write timeouts bound each call.
  const int flags = fcntl(connection.get(), F_GETFL);
  if (flags < 0 || fcntl(connection.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
    return vindle_core::fail(system_error_text(errno));
  }
  return connection;
}

Result<void> set_timeouts(int fd, std::chrono::milliseconds limit) {
  const timeval tv = to_timeval(limit);
  for (int option : {SO_RCVTIMEO, SO_SNDTIMEO}) {
    if (setsockopt(fd, SOL_SOCKET, option, &tv, sizeof tv) != 0) return vindle_core::fail(system_error_text(errno));
  }
  return {};
}

Result<void> send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a connection closed by the other side into an error here instead of a
    // SIGPIPE that would end the process. One call may take only part of the bytes, hence the
    // loop.
    const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EINTR) continue;
      return vindle_core::fail(system_error_text(errno));
    }
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return {};
}

// Reads until the other side closes, which is the only mark of a complete reply. The size and
// total time are checked after each piece that arrives; a silent peer is ended by the receive
// timeout set on the socket, which shows up as a negative result.
Result<std::string> receive_all(int fd, const PcCallSystem& system) {
  const PcCallLimits& limits = system.limits;
  const auto start = system.now();
  std::string reply;
  std::vector<char> piece(limits.piece);
  for (;;) {
    const ssize_t got = ::recv(fd, piece.data(), piece.size(), 0);
    if (got == 0) return reply;
    if (got < 0) {
      if (errno == EINTR) continue;
      return vindle_core::fail("that PC stopped answering");
    }
    reply.append(piece.data(), static_cast<std::size_t>(got));
    if (reply.size() > limits.max_reply) return vindle_core::fail("that PC sent too much data");
    if (system.now() - start > limits.reading) return vindle_core::fail("that PC answers too slowly");
  }
}

}  // namespace

PcCallSystem system_pc_calls() {
  return PcCallSystem{system_resolve, system_connect, &PcCallSystem::Clock::now, {}};
}

// "Connection: close" matters because receive_all waits for the end of the stream. Content-Length
// counts the bytes of the body and is 0 for a GET.
std::string pc_request(const PcLink& link, const std::optional<Json>& action) {
  std::string body;
  if (action) vindle_core::write_json(body, *action);
  return fmt::format(
      "{} {} HTTP/1.1\r\nHost: {}:{}\r\nX-Token: {}\r\nContent-Type: application/json\r\nContent-Length: {}\r\n"
      "Connection: close\r\n\r\n{}",
      action ? "POST" : "GET", action ? "/api/action" : "/api/state", link.host, link.port, link.code, body.size(),
      body);
}

Result<Json> call_pc(std::string_view link_text, const std::optional<Json>& action, const PcCallSystem& system) {
  auto link = parse_pc_link(link_text);
  if (!link) return link.failure();
  const PcLink& pc = link.value();

  auto resolved = system.resolve(pc.host, pc.port);
  if (!resolved) return vindle_core::fail(fmt::format("{} not found on the network", pc.host));
  // Stands if no resolved address is private; each failed attempt replaces it, so the last
  // connection error is the one reported.
  std::string pending = fmt::format("{} is not on your network", pc.host);
  std::optional<Connection> connection;
  for (const vindle_io::SocketAddress& address : resolved.value()) {
    // A permitted name can still resolve to a public address, so the rule is applied again to each
    // address before connecting.
    if (!private_address(address.ip)) continue;
    auto attempt = system.connect(address, system.limits.connect);
    if (attempt) {
      connection = std::move(attempt.value());
      break;
    }
    pending = fmt::format("offline or blocked by its firewall ({})", attempt.error());
  }
  if (!connection) return vindle_core::fail(std::move(pending));

  // Must come before the first send: the socket is blocking by now, and without these limits a
  // stalled peer could hold the call indefinitely.
  if (auto timed = set_timeouts(connection->get(), system.limits.idle); !timed) return timed.failure();
  if (auto sent = send_all(connection->get(), pc_request(pc, action)); !sent) return sent.failure();
  auto reply = receive_all(connection->get(), system);
  if (!reply) return reply.failure();
  return read_pc_reply(reply.value());
}

}  // namespace vindle::pcs
