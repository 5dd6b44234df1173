#pragma once
// What the phone-remote tests share: a request read from bytes as the server reads it, fake
// per-app and media sessions, and a plain HTTP client on 127.0.0.1.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "remote/http_request.hpp"
#include "vindle_testing/test_app.hpp"

namespace vindle_test {

using vindle::remote::HttpRequest;
using vindle::remote::RequestReader;

// Feeds bytes in pieces of piece_size (0: all at once) as far as the reader takes them; at
// HeadReady, wants_body says whether the body is read.
inline RequestReader read_request(std::string_view bytes, const std::function<bool(const HttpRequest&)>& wants_body,
                                  std::size_t piece_size = 0) {
  RequestReader reader;
  std::size_t at = 0;
  for (;;) {
    if (reader.step() == RequestReader::Step::HeadReady) reader.read_body(wants_body(reader.request()));
    if (reader.room() == 0 || at >= bytes.size()) break;
    const std::size_t piece = std::min(piece_size == 0 ? bytes.size() : piece_size, reader.room());
    reader.feed(bytes.substr(at, piece));
    at += piece;
  }
  return reader;
}

// Per-app and media sessions a test sets, with every change asked of them written down.
class FakeSessions final : public StubAudio {
 public:
  std::vector<AppSession> apps;
  std::vector<MediaSession> media;
  std::optional<std::string> failure;  // every call fails with this sentence
  std::vector<std::string> calls;      // "volume {pid} {volume}", "mute {pid} {muted}", "media {id or none} {cmd}"

  vindle_core::Result<std::vector<AppSession>> list_app_sessions() override {
    if (failure) return vindle_core::fail(*failure);
    return apps;
  }
  vindle_core::Result<std::vector<MediaSession>> list_media_sessions() override {
    if (failure) return vindle_core::fail(*failure);
    return media;
  }
  vindle_core::Result<void> set_process_volume(std::uint32_t pid, float volume) override {
    return called(fmt::format("volume {} {}", pid, volume));
  }
  vindle_core::Result<void> set_process_mute(std::uint32_t pid, bool muted) override {
    return called(fmt::format("mute {} {}", pid, muted));
  }
  vindle_core::Result<void> send_media_command(const std::optional<std::string>& id, const std::string& cmd) override {
    return called(fmt::format("media {} {}", id.value_or("none"), cmd));
  }

 private:
  vindle_core::Result<void> called(std::string call) {
    calls.push_back(std::move(call));
    if (failure) return vindle_core::fail(*failure);
    return {};
  }
};

// --- A plain HTTP client ----------------------------------------------------------------------

// A blocking TCP connection to 127.0.0.1:port with 10 s timeouts, closed with the object; from
// another loopback address (127.0.0.x) when one is given.
class Client {
 public:
  explicit Client(std::uint16_t port, const char* from = nullptr) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    const timeval timeout{10, 0};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    if (from) {
      sockaddr_in source{};
      source.sin_family = AF_INET;
      inet_pton(AF_INET, from, &source.sin_addr);
      if (::bind(fd_, reinterpret_cast<const sockaddr*>(&source), sizeof source) != 0) return;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  }
  ~Client() { ::close(fd_); }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  bool connected() const { return connected_; }
  void send(std::string_view bytes) const {
    while (!bytes.empty()) {
      const ssize_t sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (sent <= 0) return;
      bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
  }
  // Reads until the server closes (or resets) the connection.
  std::string read_to_end() const {
    std::string all;
    char buffer[4096];
    ssize_t received;
    while ((received = ::recv(fd_, buffer, sizeof buffer, 0)) > 0) all.append(buffer, static_cast<std::size_t>(received));
    return all;
  }
  // Whether anything (bytes or the end) arrives within that time.
  bool readable_within(std::chrono::milliseconds wait) const {
    pollfd polled{fd_, POLLIN, 0};
    return ::poll(&polled, 1, static_cast<int>(wait.count())) > 0;
  }
  // Reads up to and including the first empty line.
  std::string read_head() const {
    std::string head;
    char c;
    while (head.find("\r\n\r\n") == std::string::npos && ::recv(fd_, &c, 1, 0) == 1) head += c;
    return head;
  }

 private:
  int fd_;
  bool connected_ = false;
};

struct HttpAnswer {
  int status = 0;
  std::string head;  // status line and headers
  std::string body;

  // The value of a header (name as written), or empty text.
  std::string header(std::string_view name) const {
    const std::string key = fmt::format("\r\n{}: ", name);
    const std::size_t at = head.find(key);
    if (at == std::string::npos) return "";
    const std::size_t start = at + key.size();
    return head.substr(start, head.find("\r\n", start) - start);
  }
};

inline HttpAnswer parse_answer(const std::string& raw) {
  HttpAnswer answer;
  const std::size_t end = raw.find("\r\n\r\n");
  if (raw.rfind("HTTP/1.1 ", 0) != 0 || end == std::string::npos) return answer;
  answer.status = std::stoi(raw.substr(9, 3));
  answer.head = raw.substr(0, end);
  answer.body = raw.substr(end + 4);
  return answer;
}

// One request on a new connection; the answer as it came.
inline HttpAnswer ask(std::uint16_t port, std::string_view request) {
  Client client(port);
  client.send(request);
  return parse_answer(client.read_to_end());
}

inline std::string get_request(std::string_view target, std::string_view token) {
  return fmt::format("GET {} HTTP/1.1\r\nHost: pc\r\nX-Token: {}\r\n\r\n", target, token);
}

inline std::string post_request(std::string_view token, std::string_view body) {
  return fmt::format("POST /api/action HTTP/1.1\r\nHost: pc\r\nX-Token: {}\r\nContent-Type: application/json\r\n"
                     "Content-Length: {}\r\n\r\n{}",
                     token, body.size(), body);
}

}  // namespace vindle_test
