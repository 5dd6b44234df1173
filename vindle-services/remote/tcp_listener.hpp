#pragma once
// The phone remote's sockets: descriptors that close themselves, and the listening socket.

#include <cstdint>
#include <functional>
#include <utility>

#include "vindle_core/result.hpp"
#include "vindle_io/net/ip_address.hpp"

namespace vindle::remote {

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  void reset();

 private:
  int fd_ = -1;
};

// A listening TCP socket, non-blocking. The port is the one the phone link names (the bound
// port unless the system below says otherwise); a close action runs once the socket is closed.
class TcpListener {
 public:
  TcpListener(UniqueFd fd, std::uint16_t port) : fd_(std::move(fd)), port_(port) {}
  TcpListener(TcpListener&& other) noexcept
      : fd_(std::move(other.fd_)), port_(other.port_), on_close_(std::exchange(other.on_close_, nullptr)) {}
  TcpListener& operator=(TcpListener&&) = delete;
  ~TcpListener();

  int fd() const { return fd_.get(); }
  std::uint16_t port() const { return port_; }
  void set_port(std::uint16_t port) { port_ = port; }
  // Adds an action for when the listener closes, run after those added before it.
  void on_close(std::function<void()> action) {
    if (on_close_) action = [first = std::move(on_close_), then = std::move(action)] {
      first();
      then();
    };
    on_close_ = std::move(action);
  }

 private:
  UniqueFd fd_;
  std::uint16_t port_;
  std::function<void()> on_close_;
};

// Listens on that address and port (0: a free one): address reuse on, an IPv6 address for IPv6
// only, the port read back. Failure: the system's error text.
vindle_core::Result<TcpListener> open_tcp_listener(const vindle_io::SocketAddress& address);

}  // namespace vindle::remote
