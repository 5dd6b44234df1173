#pragma once
// A UDP socket that owns its descriptor. IPv6 sockets carry IPv6 only; no socket shares its
// port (SO_REUSEADDR is never set), so a port already in use is reported as such.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "vindle_core/result.hpp"
#include "vindle_io/net/ip_address.hpp"

namespace vindle_io {

// The system's text for an error number, as "{description} (os error {number})".
std::string system_error_text(int error);
// The same into a caller's buffer, allocation-free; returns the text.
std::string_view system_error_text(int error, std::span<char> buffer);

class UdpSocket {
 public:
  UdpSocket() = default;
  UdpSocket(UdpSocket&& other) noexcept;
  UdpSocket& operator=(UdpSocket&& other) noexcept;
  UdpSocket(const UdpSocket&) = delete;
  UdpSocket& operator=(const UdpSocket&) = delete;
  ~UdpSocket();

  // A socket of the address's family bound to it; failure: the system's error text.
  static vindle_core::Result<UdpSocket> bind(const SocketAddress& local);

  explicit operator bool() const { return fd_ >= 0; }
  vindle_core::Result<void> set_read_timeout(std::chrono::milliseconds timeout);
  // Asks for a kernel receive buffer of this many bytes (SO_RCVBUF); the kernel may grant less.
  vindle_core::Result<void> request_receive_buffer(std::size_t bytes);
  // The receive buffer the kernel granted, in bytes as it reports them (counting its overhead).
  std::optional<std::size_t> receive_buffer() const;
  // Lets datagrams go to broadcast addresses (SO_BROADCAST).
  vindle_core::Result<void> allow_broadcast();
  std::optional<std::uint16_t> local_port() const;

  // One datagram, never waiting for room: 0 when sent, otherwise the error number.
  int send_to(std::span<const std::uint8_t> datagram, const SocketAddress& to) noexcept;

  struct Received {
    enum class Kind : std::uint8_t { Datagram, TimedOut, Failed, Oversize };
    Kind kind = Kind::Failed;
    std::size_t size = 0;  // bytes in the buffer (Datagram only)
    SocketAddress from;
  };
  // Waits for one datagram up to the read timeout. A datagram longer than the buffer is
  // reported as Oversize and must not be used: its tail was cut off.
  Received receive(std::span<std::uint8_t> buffer) noexcept;
  // The same, but waits no longer than wait (at or below zero: takes only a datagram already
  // there), whatever the read timeout.
  Received receive_within(std::span<std::uint8_t> buffer, std::chrono::nanoseconds wait) noexcept;

 private:
  explicit UdpSocket(int fd) : fd_(fd) {}
  Received receive_with(std::span<std::uint8_t> buffer, int flags) noexcept;
  int fd_ = -1;
};

}  // namespace vindle_io
