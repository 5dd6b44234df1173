// Test host: the auravindle start-up (tool modes included) with the headless shell and the
// test bridge, so that tests outside the process call the real commands over HTTP.
//
//   AURAVINDLE_PLATFORM=sim vindle-testhost        prints "listening http://127.0.0.1:{port} {token} {system}"
//       (system: "linux" or "windows", the words the page's texts take)
//   POST /test/event with a UiEvent object          queues it for the page as the shell would
//   VINDLE_TESTHOST_PORT=8123 vindle-testhost      a fixed port instead of a free one
//   VINDLE_TESTHOST_UPDATER=updater.json           the self-update's feed, key and trusted CA for
//       tests against a loopback feed: {"endpoints": [...], "pubkey": "...", "ca_file": "..."}.
//       Only the test host reads it; auravindle's feed and key are fixed when it is built.
//       Without it the simulation's updater checks the simulated feed and trusts its key.

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>
#include <string_view>

#include "test_bridge.hpp"
#include "vindle_app/startup.hpp"
#include "vindle_core/json_read.hpp"
#include "vindle_platform/make_platform.hpp"

namespace {

void use_test_updater(vindle::BuildContext& context, const char* file_name) {
  std::ifstream file(file_name);
  if (!file) throw std::runtime_error(std::string("cannot read VINDLE_TESTHOST_UPDATER file ") + file_name);
  const std::string text{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  auto parsed = vindle_core::parse_json(text);
  if (!parsed || !parsed.value().is_object()) throw std::runtime_error("VINDLE_TESTHOST_UPDATER must name a JSON object file");
  const vindle_core::Json& settings = parsed.value();
  try {
    context.updater.endpoints = settings.value("endpoints", std::vector<std::string>{});
    context.updater.pubkey = settings.value("pubkey", std::string());
    context.updater.ca_file = settings.value("ca_file", std::string());
  } catch (const vindle_core::Json::exception&) {
    throw std::runtime_error("VINDLE_TESTHOST_UPDATER: endpoints must be a list of texts, pubkey and ca_file texts");
  }
}

}  // namespace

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
  const char* updater_file = std::getenv("VINDLE_TESTHOST_UPDATER");
  const char* platform = std::getenv("AURAVINDLE_PLATFORM");
  const bool simulated = platform && std::string_view(platform) == "sim";
  return vindle::run_auravindle(
      argc, argv,
      [port](const vindle::StartupOptions&) { return std::make_unique<vindle_tools::BridgeShell>(port); },
      vindle::make_platform,
      [updater_file, simulated](vindle::BuildContext& context) {
        if (updater_file && *updater_file) {
          use_test_updater(context, updater_file);
        } else if (simulated) {
          vindle::use_sim_feed(context.updater);
        }
      });
}
