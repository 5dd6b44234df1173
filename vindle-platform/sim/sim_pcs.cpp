// Other PCs of the simulated network, reached by the real call over fake connections: each is
// the world's pcs["{address}:{port}"] = {code, state, actions} and answers as a phone remote does.
// An address no entry names refuses the connection; host names resolve through the world's
// hosts {name: [addresses]}.

#include <sys/socket.h>

#include <cerrno>

#include "remote/http_reply.hpp"
#include "remote/http_request.hpp"
#include "sim_backends.hpp"
#include "vindle_core/json_write.hpp"
#include "vindle_io/net/udp_socket.hpp"

namespace vindle::sim {

namespace {

using vindle_core::Result;

constexpr std::size_t PIECE = 4096;

// The token is checked before the path, so a caller with the wrong code gets 401 even for a path
// that does not exist.
remote::HttpReply answer(Json& pc, const remote::HttpRequest& request) {
  const std::string* token = request.header("X-Token");
  if (!token || *token != pc.value("code", std::string())) {
    return remote::json_error(401, "wrong or missing token: scan the QR code again");
  }
  if (request.method == "GET" && request.path() == "/api/state") {
    return {200, "application/json", vindle_core::to_json_text(pc.value("state", Json()))};
  }
  if (request.method == "POST" && request.path() == "/api/action") {
    auto action = vindle_core::parse_json(request.body);
    if (!action) return remote::json_error(400, "body must be JSON");
    // Actions are only collected in the order they arrive; they do not change the state that GET
    // returns.
    if (!pc["actions"].is_array()) pc["actions"] = Json::array();
    pc["actions"].push_back(std::move(action).value());
    return {204, "", ""};
  }
  return remote::json_error(404, "not found");
}

}  // namespace

SimPcs::SimPcs(std::shared_ptr<SimWorld> world) : world_(std::move(world)) {}

SimPcs::~SimPcs() {
  std::lock_guard hold(mutex_);
  // The threads use this object's world_, so they must end before it goes. They do not take
  // mutex_, so joining while holding it cannot deadlock.
  for (Server& server : servers_) server.thread.join();
}

pcs::PcCallSystem SimPcs::calls() {
  // Starts from the real call's system and replaces only the two steps that would reach the
  // network. resolve holds the world itself, while connect holds this object.
  pcs::PcCallSystem system = pcs::system_pc_calls();
  system.resolve = [world = world_](const std::string& host,
                                    std::uint16_t port) -> Result<std::vector<vindle_io::SocketAddress>> {
    vindle_io::IpAddress literal;
    // A literal address skips the hosts table and is returned as it is, with the port.
    if (vindle_io::parse_ip_literal(host, literal)) return std::vector<vindle_io::SocketAddress>{{literal, port}};
    return world->change([&](Json& world) -> Result<std::vector<vindle_io::SocketAddress>> {
      const Json& names = world["hosts"];
      if (!names.is_object() || !names.contains(host)) return vindle_core::fail("Name or service not known");
      std::vector<vindle_io::SocketAddress> found;
      for (const Json& text : names[host]) {
        vindle_io::IpAddress address;
        // Entries that are not address literals are skipped, so a known name can give an empty
        // list rather than a failure.
        if (text.is_string() && vindle_io::parse_ip_literal(text.get<std::string>(), address)) {
          found.push_back({address, port});
        }
      }
      return found;
    });
  };
  system.connect = [this](const vindle_io::SocketAddress& to, std::chrono::milliseconds limit) {
    return connect(to, limit);
  };
  return system;
}

Result<pcs::Connection> SimPcs::connect(const vindle_io::SocketAddress& to, std::chrono::milliseconds limit) {
  const std::string key = vindle_io::to_string(to);
  // Checked before a thread starts, so an address without an entry is refused here and serve does
  // not add one by indexing pcs.
  const bool listening = world_->change([&](Json& world) { return world["pcs"].is_object() && world["pcs"].contains(key); });
  if (!listening) return vindle_core::fail(vindle_io::system_error_text(ECONNREFUSED));
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
    return vindle_core::fail(vindle_io::system_error_text(errno));
  }
  // Owns the server's end from here on. It moves into the thread's closure, and its closing there
  // marks the end of the reply for the caller.
  remote::UniqueFd ours(ends[1]);
  // A caller that never finishes its request leaves the server waiting no longer than it would.
  const timeval wait{static_cast<time_t>(limit.count() / 1000), static_cast<suseconds_t>(limit.count() % 1000 * 1000)};
  setsockopt(ours.get(), SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);

  std::lock_guard hold(mutex_);
  // Finished threads are collected at each new connection, which keeps the list from growing with
  // every call. done is the last thing a thread sets, so the join hardly waits.
  std::erase_if(servers_, [](Server& server) {
    if (!server.done->load()) return false;
    server.thread.join();
    return true;
  });
  auto done = std::make_shared<std::atomic<bool>>(false);
  std::thread thread([this, key, done, connection = std::move(ours)] {
    serve(key, connection.get());
    done->store(true);
  });
  servers_.push_back({std::move(thread), std::move(done)});
  return pcs::Connection(ends[0]);
}

// Reads one request, lets the world's PC answer it, and closes: the reply runs to the close.
void SimPcs::serve(const std::string& key, int connection) {
  remote::RequestReader reader;
  char piece[PIECE];
  while (reader.step() == remote::RequestReader::Step::Head || reader.step() == remote::RequestReader::Step::Body) {
    // Reads no more than the reader has room for, but at least one byte: a recv of length zero
    // would return 0 and look like a closed connection.
    const ssize_t got = ::recv(connection, piece, std::min(sizeof piece, std::max<std::size_t>(reader.room(), 1)), 0);
    if (got < 0 && errno == EINTR) continue;
    // A close, a timeout or an error before the request is whole ends the connection without a
    // reply.
    if (got <= 0) return;
    reader.feed(std::string_view(piece, static_cast<std::size_t>(got)));
    // Once the head is in, the reader has to be told to go on to the body; the loop then runs
    // while it is in Body.
    if (reader.step() == remote::RequestReader::Step::HeadReady) reader.read_body(true);
  }
  // Stays the answer when the reader stops at a step other than Complete.
  remote::HttpReply reply = remote::json_error(400, "bad request");
  if (reader.step() == remote::RequestReader::Step::Complete) {
    reply = world_->change([&](Json& world) { return answer(world["pcs"][key], reader.request()); });
  }
  const std::string wire = remote::reply_bytes(reply, false);
  std::string_view bytes = wire;
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a caller that has already closed into an error return; otherwise SIGPIPE
    // could end the whole process.
    const ssize_t sent = ::send(connection, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
}

}  // namespace vindle::sim
