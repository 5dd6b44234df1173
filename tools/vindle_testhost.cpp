// Test host: the auravindle start-up (tool modes included) with the headless shell and the
// test bridge, so that tests outside the process call the real commands over HTTP.
//
//   AURAVINDLE_PLATFORM=sim vindle-testhost        prints "listening http://127.0.0.1:{port} {token}"
//   VINDLE_TESTHOST_PORT=8123 vindle-testhost      a fixed port instead of a free one

#include <cstdio>
#include <cstdlib>
#include <string>

#include "test_bridge.hpp"
#include "vindle_ui/startup.hpp"

int main(int argc, char** argv) {
  std::uint16_t port = 0;
  if (const char* text = std::getenv("VINDLE_TESTHOST_PORT")) {
    const unsigned long wanted = std::strtoul(text, nullptr, 10);
    if (wanted == 0 || wanted > 65535) {
      std::fprintf(stderr, "VINDLE_TESTHOST_PORT must be a port number from 1 to 65535\n");
      return 2;
    }
    port = static_cast<std::uint16_t>(wanted);
  }
  return vindle_ui::run_auravindle(argc, argv, [port](const vindle_ui::StartupOptions&) {
    return std::make_unique<vindle_tools::BridgeShell>(port);
  });
}
