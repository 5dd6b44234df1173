/*
 * Brings up the phone remote step by step and hands back an object whose destruction stops it.
 * start_remote_server settles the link's host, opens the listener, picks the access code, builds
 * the link from all three, and then moves listener and request handler into a new thread. A
 * failing step returns at once, and the objects made so far release what they hold. The caller's
 * object and the server thread share the running flag, the wakeup and the map of phones, so the
 * thread is joined before these go.
 */
#include "remote/remote_server.hpp"

#include <sodium.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "remote/qr_svg.hpp"
#include "remote/remote_api.hpp"
#include "vindle_io/net/udp_socket.hpp"
#include "vindle_io/thread_name.hpp"

namespace vindle::remote {

namespace {

using vindle_core::Result;

// The running remote. The server thread owns the listener and the request handler (with the
// token); the handle keeps the link, its QR code, the phones seen and the way to stop it.
class RunningRemote final : public RemoteHandle {
 public:
  RunningRemote(std::string url, std::shared_ptr<ClientMap> clients, Wakeup wake)
      : url_(std::move(url)), clients_(std::move(clients)), wake_(std::move(wake)) {}

  // Stops without waiting on any client: the loop wakes at once, finishes only a request already
  // in the handler, and closes every connection and the listener.
  ~RunningRemote() override {
    // The flag goes down before the signal, so that the loop finds it already false when it wakes.
    running_.store(false);
    wake_.signal();
    // The thread uses running_ and wake_ by reference, so it must end before the members are
    // destroyed. It is not joinable when start failed or was never called.
    if (thread_.joinable()) thread_.join();
  }

  // The thread keeps a pointer to this object, which therefore must stay at one address;
  // start_remote_server holds it by unique_ptr for that. Listener and handler live in the thread's
  // closure and are destroyed with it.
  Result<void> start(TcpListener listener, std::unique_ptr<RemoteApi> api, ServerLimits limits) {
    try {
      thread_ = std::thread([this, listener = std::move(listener), api = std::move(api), limits]() {
        vindle_io::name_this_thread("vindle-remote");
        serve_http(listener, *api, running_, wake_, limits);
      });
    } catch (const std::system_error& failure) {
      return vindle_core::fail(vindle_io::system_error_text(failure.code().value()));
    }
    return {};
  }

  // Called after the thread has started, without a lock: the thread's function does not touch
  // qr_svg_.
  void set_qr_svg(std::string svg) { qr_svg_ = std::move(svg); }

  const std::string& url() const override { return url_; }
  const std::string& qr_svg() const override { return qr_svg_; }
  std::size_t prune_clients() override { return clients_->prune(); }

 private:
  std::string url_;
  std::string qr_svg_;
  std::shared_ptr<ClientMap> clients_;
  std::atomic<bool> running_{true};
  Wakeup wake_;
  std::thread thread_;
};

bool unspecified(const IpAddress& address) {
  return address == IpAddress::unspecified_v4() || address == IpAddress::unspecified_v6();
}

// The unspecified address is one to listen on, not one a phone can open, so the primary IPv4
// address takes its place in the link. An IPv6 address gets brackets to keep its colons apart from
// the port's.
Result<std::string> link_host(RemoteServerOs& os, const IpAddress& bind) {
  if (!unspecified(bind)) return bind.is_v4() ? vindle_io::to_string(bind) : fmt::format("[{}]", vindle_io::to_string(bind));
  auto local = os.local_ipv4();
  if (!local) return vindle_core::fail("no network connection: the phone remote needs Wi-Fi or Ethernet");
  return *local;
}

// A given code of the wrong shape is no error: a new one silently replaces it.
Result<std::string> access_token(RemoteServerOs& os, const std::optional<std::string>& given) {
  if (given && usable_token(*given)) return *given;
  std::array<std::uint8_t, TOKEN_BYTES> bytes{};
  // Never a weaker code: without the random source there is no remote.
  if (!os.random_bytes(bytes)) return vindle_core::fail("the random source is not available");
  std::string token;
  // Two digits for each byte, zero-padded: 10 becomes "0a". The result thus has the 32 digits
  // usable_token asks for and can be given again later.
  for (const std::uint8_t byte : bytes) fmt::format_to(std::back_inserter(token), "{:02x}", byte);
  return token;
}

}  // namespace

bool system_random_bytes(std::span<std::uint8_t> bytes) {
  // sodium_init gives 1 when the library is already initialised, so only a negative result is a
  // failure.
  if (sodium_init() < 0) return false;
  randombytes_buf(bytes.data(), bytes.size());
  return true;
}

bool usable_token(const std::string& token) {
  return token.size() == 2 * TOKEN_BYTES &&
         std::all_of(token.begin(), token.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
}

Result<std::unique_ptr<RemoteHandle>> start_remote_server(RemoteServerOs& os, RemoteServerSetup setup) {
  auto host = link_host(os, setup.bind);
  if (!host) return host.failure();
  auto listener = os.listen(setup.bind, setup.port);
  if (!listener) {
    return vindle_core::fail(
        fmt::format("cannot listen on port {} (another app may use it): {}", setup.port, listener.error()));
  }
  auto token = access_token(os, setup.token);
  if (!token) return token.failure();
  // The port comes from the listener, since setup.port may be 0 for a free one. The link is built
  // before the token is moved into the handler below.
  std::string url = fmt::format("http://{}:{}/?t={}", host.value(), listener.value().port(), token.value());

  auto wake = Wakeup::make();
  if (!wake) return wake.failure();
  auto clients = std::make_shared<ClientMap>(setup.clock);
  auto api = std::make_unique<RemoteApi>(std::move(token).value(), std::move(setup.published_state),
                                         std::move(setup.events), clients, *setup.audio);
  auto remote = std::make_unique<RunningRemote>(std::move(url), std::move(clients), std::move(wake).value());
  if (auto started = remote->start(std::move(listener).value(), std::move(api), setup.limits); !started) {
    return started.failure();
  }
  auto svg = qr_svg(remote->url());
  if (!svg) return svg.failure();  // the remote stops as it goes
  remote->set_qr_svg(std::move(svg).value());
  return std::unique_ptr<RemoteHandle>(std::move(remote));
}

}  // namespace vindle::remote
