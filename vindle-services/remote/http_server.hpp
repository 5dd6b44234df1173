#pragma once
// A small HTTP/1.1 server on one thread: poll() over the listener, a wake-up descriptor and
// every connection. Each connection carries one request; complete requests are handled one at a
// time, in the order they completed; every reply closes its connection. Bounds: the request's
// size (see http_request.hpp), its time from accept, the time to send the reply, and the number
// of open connections, in all and per peer address.
//
// Room for a newcomer: a peer at its share loses its own stalest connection still reading its
// request (the fewest bytes received, then the oldest); a connection with a reply in flight is
// never closed for room. When all connections are taken, the stalest one older than the
// stale time is closed for the newcomer; while every connection is younger, newcomers wait in
// the listen backlog, so an honest burst loses nothing and idle sockets cannot keep phones out.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <optional>

#include "remote/http_reply.hpp"
#include "remote/http_request.hpp"
#include "remote/tcp_listener.hpp"
#include "vindle_io/net/ip_address.hpp"

namespace vindle::remote {

// What the server asks of the application.
class RequestHandler {
 public:
  virtual ~RequestHandler() = default;
  // Called once the head is read: whether the body is read too. A body that is not wanted is
  // left unread, and the request is complete with its head.
  virtual bool wants_body(const HttpRequest& head) = 0;
  // The reply to a complete request; peer is the connection's address when it is known.
  virtual HttpReply handle(const HttpRequest& request, const std::optional<vindle_io::IpAddress>& peer) = 0;
};

struct ServerLimits {
  std::size_t max_connections = 512;                // more wait in the listen backlog
  std::size_t max_per_peer = 128;                   // open connections from one address
  std::chrono::milliseconds stale_time{1000};       // younger connections are never closed for room
  std::chrono::milliseconds request_time{5000};     // from accept to a complete request
  std::chrono::milliseconds reply_time{5000};       // to send the whole reply
  std::chrono::milliseconds drain_time{100};        // after the reply, unread input is discarded...
  std::size_t drain_bytes = 64 * 1024;              // ...up to this much, then the connection closes
};

// An event descriptor that wakes a waiting server from another thread.
class Wakeup {
 public:
  // Failure: the system's error text.
  static vindle_core::Result<Wakeup> make();
  void signal() const;
  int fd() const { return fd_.get(); }

 private:
  explicit Wakeup(UniqueFd fd) : fd_(std::move(fd)) {}
  UniqueFd fd_;
};

// Serves until running is found false: at every wake-up and between two requests. Then it
// returns at once, closing every connection; a request already in the handler is finished and
// its reply sent as far as the socket takes it without waiting.
void serve_http(const TcpListener& listener, RequestHandler& handler, const std::atomic<bool>& running,
                const Wakeup& wake, const ServerLimits& limits = {});

}  // namespace vindle::remote
