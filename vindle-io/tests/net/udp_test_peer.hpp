#pragma once
// A UDP socket on 127.0.0.1 that tests send VBAN packets to, or read them from.

#include <array>
#include <chrono>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "vindle_io/net/udp_socket.hpp"
#include "vindle_vban/packet.hpp"

namespace vindle_test {

class UdpTestPeer {
 public:
  UdpTestPeer() {
    auto bound = vindle_io::UdpSocket::bind({vindle_io::IpAddress::loopback_v4(), 0});
    EXPECT_TRUE(bound.ok()) << bound.error();
    socket_ = std::move(bound.value());
    EXPECT_TRUE(socket_.set_read_timeout(std::chrono::milliseconds(1000)).ok());
  }

  vindle_io::UdpSocket& socket() { return socket_; }
  std::uint16_t port() const { return socket_.local_port().value_or(0); }
  vindle_io::SocketAddress address() const { return {vindle_io::IpAddress::loopback_v4(), port()}; }
  std::string address_text() const { return vindle_io::to_string(address()); }

  // The next datagram parsed, none after a second of silence or for an invalid one.
  std::optional<vindle_vban::VbanPacket> next_packet() {
    std::array<std::uint8_t, 2048> buffer;
    const auto received = socket_.receive(buffer);
    if (received.kind != vindle_io::UdpSocket::Received::Kind::Datagram) return std::nullopt;
    auto packet = vindle_vban::parse_vban_packet(std::span<const std::uint8_t>(buffer.data(), received.size));
    if (!packet) return std::nullopt;
    return packet.value();
  }

  void send(std::span<const std::uint8_t> datagram, const vindle_io::SocketAddress& to) {
    ASSERT_EQ(socket_.send_to(datagram, to), 0);
  }

 private:
  vindle_io::UdpSocket socket_;
};

// A free port on 127.0.0.1 at the time of asking.
inline std::uint16_t free_port() { return UdpTestPeer().port(); }

}  // namespace vindle_test
