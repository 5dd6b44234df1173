#pragma once
// Starting and stopping the phone remote: the link's host, the listener, the access code, the
// link and its QR code, and the server thread "vindle-remote" that answers the phone.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "remote/client_map.hpp"
#include "remote/http_server.hpp"
#include "remote/tcp_listener.hpp"
#include "vindle_services/audio_integration.hpp"
#include "vindle_services/event_queue.hpp"
#include "vindle_services/remote_network.hpp"

namespace vindle::remote {

inline constexpr std::size_t TOKEN_BYTES = 16;  // written as 32 hexadecimal digits

// The system calls below the phone remote, which each platform backend provides.
class RemoteServerOs {
 public:
  virtual ~RemoteServerOs() = default;
  // A listening socket for that address and port; failure: the system's error text.
  virtual vindle_core::Result<TcpListener> listen(const IpAddress& bind, std::uint16_t port) = 0;
  // The primary IPv4 address, none without a network route.
  virtual std::optional<std::string> local_ipv4() = 0;
  // Fills bytes from the system's random source; false when there is none.
  virtual bool random_bytes(std::span<std::uint8_t> bytes) = 0;
};

struct RemoteServerSetup {
  IpAddress bind;
  std::uint16_t port = 0;
  std::shared_ptr<Guarded<Json>> published_state;
  std::shared_ptr<EventQueue> events;
  std::optional<std::string> token;  // kept when it is 32 hexadecimal digits, otherwise a new one is made
  AudioIntegration* audio = nullptr;  // outlives the remote
  ServerLimits limits = {};
  ClientMap::Clock clock = &std::chrono::steady_clock::now;
};

// The system's random source (libsodium's); false when it cannot be started.
bool system_random_bytes(std::span<std::uint8_t> bytes);

// A given token when it is exactly 32 ASCII hexadecimal digits (case kept).
bool usable_token(const std::string& token);

// Starts a remote. Failures: "no network connection: the phone remote needs Wi-Fi or Ethernet",
// "cannot listen on port {} (another app may use it): {}", "the random source is not available",
// or the system's text when the thread cannot start; nothing is left running then.
vindle_core::Result<std::unique_ptr<RemoteHandle>> start_remote_server(RemoteServerOs& os, RemoteServerSetup setup);

}  // namespace vindle::remote
