#pragma once
// Test bridge: a loopback-only HTTP host that forwards POST /ipc/<command> with a JSON body to
// the real command dispatcher through the headless shell, so tests outside the process can
// drive the command layer. Every command must carry the bridge's random token, in the header
// "X-Token" or the query parameter "t".
//
// Answers: 200 with the command's JSON; 400 with the failure sentence as a JSON string; 404
// with "Command {} not found"; 401 without the right token.
//
// POST /test/event (token checked like the commands) puts its JSON body, which must be an
// object, at the back of the app's event queue as the shell would queue a tray, hotkey or
// phone event: 204, or 400 with the reason. Only this host has it; auravindle has no such door.
//
// GET serves the embedded pages as the window does: the same bytes, and with every HTML file
// the same content security policy header. They carry no secret and need no token (a page's
// own requests for its style sheet and scripts carry none). Nothing is added to the pages: a
// test puts in the window.__VINDLE__ interface itself, calling POST /ipc/ with the token and
// telling the page the system that the host's "listening" line names.

#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "vindle_app/app.hpp"
#include "vindle_app/headless_shell.hpp"

namespace httplib {
class Server;
}

namespace vindle_tools {

class TestBridge {
 public:
  // Binds 127.0.0.1 on port (0: any free port) and starts serving; throws when it cannot bind.
  // content_security_policy is the configured policy, completed for each page as the window does;
  // events is the app's queue that /test/event feeds.
  TestBridge(vindle::HeadlessShell& shell, std::uint16_t port, std::string content_security_policy,
             std::shared_ptr<vindle::EventQueue> events);
  ~TestBridge();  // stops serving and waits for the requests in hand
  TestBridge(const TestBridge&) = delete;
  TestBridge& operator=(const TestBridge&) = delete;

  std::uint16_t port() const { return port_; }
  const std::string& token() const { return token_; }

 private:
  void route_commands();
  void route_pages();
  void route_events();

  vindle::HeadlessShell& shell_;
  std::unique_ptr<httplib::Server> server_;
  std::string token_;
  std::string content_security_policy_;
  std::shared_ptr<vindle::EventQueue> events_;
  std::uint16_t port_ = 0;
  std::thread listener_;
};

// The headless shell with the bridge running for as long as its loop runs. It prints one line
// to standard output once it listens: "listening http://127.0.0.1:{port} {token}".
class BridgeShell final : public vindle::HeadlessShell {
 public:
  explicit BridgeShell(std::uint16_t port) : port_(port) {}
  int run(vindle::AppHandle& handle) override;

 private:
  std::uint16_t port_;
};

}  // namespace vindle_tools
