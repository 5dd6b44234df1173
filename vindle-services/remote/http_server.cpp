#include "remote/http_server.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "vindle_io/net/sockaddr.hpp"
#include "vindle_io/net/udp_socket.hpp"

namespace vindle::remote {

namespace {

using Clock = std::chrono::steady_clock;

// After an accept failure other than "nothing waiting" (out of descriptors, say) the listener
// rests this long, so that a lasting failure does not spin the loop.
constexpr auto LISTENER_REST = std::chrono::milliseconds(100);
constexpr std::size_t READ_CHUNK = 16 * 1024;
// Accepted in one turn at most, so a flood of newcomers cannot starve the open connections.
constexpr std::size_t ACCEPTS_PER_TURN = 128;

enum class Phase { Reading, Queued, Writing, Draining, Closed };

struct Connection {
  UniqueFd fd;
  std::optional<vindle_io::IpAddress> peer;
  Phase phase = Phase::Reading;
  Clock::time_point accepted;
  std::size_t received = 0;  // bytes of the request so far
  Clock::time_point deadline;
  RequestReader reader;
  std::string out;
  std::size_t sent = 0;
  std::size_t drained = 0;
};

bool would_block(int error) { return error == EAGAIN || error == EWOULDBLOCK; }

HttpReply refusal_reply(RequestReader::Refusal refusal) {
  switch (refusal) {
    case RequestReader::Refusal::UnreadableBody: return json_error(400, "unreadable body");
    case RequestReader::Refusal::TooLarge:
      return json_error(413, fmt::format("body too large: at most {} bytes", MAX_BODY_BYTES));
    case RequestReader::Refusal::BadRequest: break;
  }
  return json_error(400, "bad request");
}

class ServeLoop {
 public:
  ServeLoop(const TcpListener& listener, RequestHandler& handler, const std::atomic<bool>& running,
            const Wakeup& wake, const ServerLimits& limits)
      : listener_(listener), handler_(handler), running_(running), wake_(wake), limits_(limits) {}

  void run() {
    std::vector<pollfd> polled;
    while (running_.load()) {
      const Clock::time_point now = Clock::now();
      polled.clear();
      polled.push_back({wake_.fd(), POLLIN, 0});
      // At the connection limit further phones wait in the listen backlog until one closes or a
      // stale one can make room.
      const bool listening = now >= listener_rest_until_ &&
                             (open_connections() < limits_.max_connections || stalest(now, nullptr) != nullptr);
      polled.push_back({listening ? listener_.fd() : -1, POLLIN, 0});
      for (const auto& c : connections_) polled.push_back({c->fd.get(), events_of(*c), 0});

      if (::poll(polled.data(), polled.size(), timeout_ms(now)) < 0 && errno != EINTR) continue;
      if (!running_.load()) return;
      // Connections accepted in this turn come after the polled ones; only these have revents.
      const std::size_t polled_connections = connections_.size();
      if (polled[1].revents != 0) accept_all();
      for (std::size_t k = 0; k < polled_connections; ++k) {
        if (polled[k + 2].revents != 0) serve_ready(*connections_[k], polled[k + 2].revents);
      }
      if (!handle_queued()) return;
      close_overdue();
      std::erase_if(connections_, [](const auto& c) { return c->phase == Phase::Closed; });
    }
  }

 private:
  static short events_of(const Connection& c) {
    switch (c.phase) {
      case Phase::Reading:
      case Phase::Draining: return POLLIN;
      case Phase::Writing: return POLLOUT;
      default: return 0;
    }
  }

  // Until the nearest deadline, or for ever when nothing waits on time. When full, also until
  // the first connection grows stale and may make room for one in the backlog.
  int timeout_ms(Clock::time_point now) const {
    std::optional<Clock::time_point> nearest;
    if (now < listener_rest_until_) nearest = listener_rest_until_;
    const bool full = open_connections() >= limits_.max_connections;
    for (const auto& c : connections_) {
      if (c->phase == Phase::Queued || c->phase == Phase::Closed) continue;
      if (!nearest || c->deadline < *nearest) nearest = c->deadline;
      const Clock::time_point stale = c->accepted + limits_.stale_time;
      // One already stale keeps the listener polled instead.
      if (full && movable(*c) && stale > now && (!nearest || stale < *nearest)) nearest = stale;
    }
    if (!nearest) return -1;
    if (*nearest <= now) return 0;
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(*nearest - now);
    return static_cast<int>(std::min<std::chrono::milliseconds::rep>(wait.count(), 60'000));
  }

  void accept_all() {
    for (std::size_t turn = 0; turn < ACCEPTS_PER_TURN; ++turn) {
      const Clock::time_point now = Clock::now();
      if (open_connections() >= limits_.max_connections && !stalest(now, nullptr)) return;
      sockaddr_storage address{};
      socklen_t length = sizeof address;
      UniqueFd fd(::accept4(listener_.fd(), reinterpret_cast<sockaddr*>(&address), &length,
                            SOCK_NONBLOCK | SOCK_CLOEXEC));
      if (!fd) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        if (would_block(errno)) return;
        // Out of descriptors: a stale connection gives its own up for the next turn; with none,
        // the listener rests rather than spin.
        Connection* room = (errno == EMFILE || errno == ENFILE) ? stalest(now, nullptr) : nullptr;
        if (room) {
          close(*room);
        } else {
          listener_rest_until_ = now + LISTENER_REST;
        }
        return;
      }
      auto c = std::make_unique<Connection>();
      c->fd = std::move(fd);
      if (length > 0) c->peer = vindle_io::from_sockaddr(address).ip;
      c->accepted = now;
      c->deadline = now + limits_.request_time;
      make_room_for(*c, now);
      connections_.push_back(std::move(c));
      read_request(*connections_.back());
    }
  }

  // A peer at its share gives up its own stalest connection, whatever its age: no honest phone
  // holds that many. Past the total, the stalest connection older than the stale time goes.
  void make_room_for(const Connection& newcomer, Clock::time_point now) {
    if (newcomer.peer && peer_connections(*newcomer.peer) >= limits_.max_per_peer) {
      if (Connection* own = stalest(std::nullopt, &*newcomer.peer)) return close(*own);
    }
    if (open_connections() >= limits_.max_connections) {
      if (Connection* stale = stalest(now, nullptr)) close(*stale);
    }
  }

  // Only connections still taking their request in may be closed for room. One being handled or
  // answered may not, nor one draining after its reply: closing it with input unread resets it,
  // and the reset can take the reply with it before the client has read it.
  static bool movable(const Connection& c) { return c.phase == Phase::Reading; }

  // The movable connection that has received the fewest bytes, the oldest of those; only those
  // older than the stale time when now is given, only the peer's when peer is given.
  Connection* stalest(std::optional<Clock::time_point> now, const vindle_io::IpAddress* peer) const {
    Connection* found = nullptr;
    for (const auto& c : connections_) {
      if (!movable(*c)) continue;
      if (now && *now - c->accepted < limits_.stale_time) continue;
      if (peer && c->peer != *peer) continue;
      if (!found || c->received < found->received || (c->received == found->received && c->accepted < found->accepted)) {
        found = c.get();
      }
    }
    return found;
  }

  std::size_t peer_connections(const vindle_io::IpAddress& peer) const {
    return static_cast<std::size_t>(std::count_if(connections_.begin(), connections_.end(), [&](const auto& c) {
      return c->phase != Phase::Closed && c->peer == peer;
    }));
  }

  std::size_t open_connections() const {
    return static_cast<std::size_t>(
        std::count_if(connections_.begin(), connections_.end(), [](const auto& c) { return c->phase != Phase::Closed; }));
  }

  void serve_ready(Connection& c, short revents) {
    switch (c.phase) {
      case Phase::Reading: return read_request(c);
      case Phase::Writing: return (revents & (POLLERR | POLLHUP | POLLNVAL)) ? close(c) : write_reply(c);
      case Phase::Draining: return drain(c);
      default: return;
    }
  }

  void read_request(Connection& c) {
    char buffer[READ_CHUNK];
    while (c.phase == Phase::Reading) {
      const std::size_t room = std::min(c.reader.room(), sizeof buffer);
      const ssize_t received = ::recv(c.fd.get(), buffer, room, 0);
      if (received == 0) return close(c);  // the client left before its request was whole
      if (received < 0) {
        if (errno == EINTR) continue;
        if (!would_block(errno)) close(c);
        return;
      }
      c.received += static_cast<std::size_t>(received);
      c.reader.feed(std::string_view(buffer, static_cast<std::size_t>(received)));
      after_read(c);
    }
  }

  void after_read(Connection& c) {
    if (c.reader.step() == RequestReader::Step::HeadReady) {
      const bool wanted = handler_.wants_body(c.reader.request());
      c.reader.read_body(wanted);
      if (wanted && c.reader.expects_continue() && c.reader.step() == RequestReader::Step::Body) {
        // A fresh connection's send buffer always takes these few bytes.
        if (::send(c.fd.get(), CONTINUE_BYTES.data(), CONTINUE_BYTES.size(), MSG_NOSIGNAL) !=
            static_cast<ssize_t>(CONTINUE_BYTES.size())) {
          return close(c);
        }
      }
    }
    switch (c.reader.step()) {
      case RequestReader::Step::Complete:
        c.phase = Phase::Queued;
        queued_.push_back(&c);
        return;
      case RequestReader::Step::Refused: return start_reply(c, refusal_reply(c.reader.refusal()), false);
      default: return;
    }
  }

  // Handles the queued requests in order; false when the server was stopped meanwhile.
  bool handle_queued() {
    while (!queued_.empty()) {
      if (!running_.load()) return false;
      Connection& c = *queued_.front();
      queued_.pop_front();
      const HttpRequest& request = c.reader.request();
      HttpReply reply;
      try {
        reply = handler_.handle(request, c.peer);
      } catch (const std::exception& failure) {
        reply = json_error(500, failure.what());
      }
      start_reply(c, reply, request.method == "HEAD");
    }
    return true;
  }

  void start_reply(Connection& c, const HttpReply& reply, bool head_only) {
    c.out = reply_bytes(reply, head_only);
    c.sent = 0;
    c.phase = Phase::Writing;
    c.deadline = Clock::now() + limits_.reply_time;
    write_reply(c);
  }

  void write_reply(Connection& c) {
    while (c.sent < c.out.size()) {
      const ssize_t sent = ::send(c.fd.get(), c.out.data() + c.sent, c.out.size() - c.sent, MSG_NOSIGNAL);
      if (sent < 0) {
        if (errno == EINTR) continue;
        if (!would_block(errno)) close(c);
        return;
      }
      c.sent += static_cast<std::size_t>(sent);
    }
    // The reply is out: say so, then take in what the client still sends for a short while, so
    // that closing with unread input does not reset the connection before the reply is read.
    ::shutdown(c.fd.get(), SHUT_WR);
    c.out.clear();
    c.phase = Phase::Draining;
    c.deadline = Clock::now() + limits_.drain_time;
    drain(c);
  }

  void drain(Connection& c) {
    char buffer[READ_CHUNK];
    for (;;) {
      const ssize_t received = ::recv(c.fd.get(), buffer, sizeof buffer, 0);
      if (received < 0 && errno == EINTR) continue;
      if (received < 0 && would_block(errno)) return;
      if (received <= 0) return close(c);
      c.drained += static_cast<std::size_t>(received);
      if (c.drained >= limits_.drain_bytes) return close(c);
    }
  }

  void close_overdue() {
    const Clock::time_point now = Clock::now();
    for (const auto& c : connections_) {
      if (c->phase != Phase::Queued && c->phase != Phase::Closed && now >= c->deadline) close(*c);
    }
  }

  static void close(Connection& c) {
    c.fd.reset();
    c.phase = Phase::Closed;
  }

  const TcpListener& listener_;
  RequestHandler& handler_;
  const std::atomic<bool>& running_;
  const Wakeup& wake_;
  const ServerLimits limits_;
  std::vector<std::unique_ptr<Connection>> connections_;
  std::deque<Connection*> queued_;  // complete requests, oldest first
  Clock::time_point listener_rest_until_{};
};

}  // namespace

vindle_core::Result<Wakeup> Wakeup::make() {
  UniqueFd fd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
  if (!fd) return vindle_core::fail(vindle_io::system_error_text(errno));
  return Wakeup(std::move(fd));
}

void Wakeup::signal() const {
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t written = ::write(fd_.get(), &one, sizeof one);
}

void serve_http(const TcpListener& listener, RequestHandler& handler, const std::atomic<bool>& running,
                const Wakeup& wake, const ServerLimits& limits) {
  ServeLoop(listener, handler, running, wake, limits).run();
}

}  // namespace vindle::remote
