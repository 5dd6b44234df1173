#include "vindle_testing/update_fixtures.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "linux/linux_update_system.hpp"

namespace vindle_test {

namespace {

// Requests of these tests go to loopback only, never through a proxy the environment names.
// Set before main, while no thread can read the environment.
const bool NO_PROXY = setenv("NO_PROXY", "*", 1) == 0 && setenv("no_proxy", "*", 1) == 0;

}  // namespace

std::string unreachable_url(const std::string& path) {
  // A port the system just gave out and took back: nothing listens there.
  const int probe = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address);
  getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
  close(probe);
  return "https://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + path;
}

RecordingUpdateSystem::RecordingUpdateSystem() : real_(vindle::linux_platform::make_linux_update_system()) {}

vindle_core::Result<std::filesystem::path> RecordingUpdateSystem::make_temp_folder(const std::string& prefix) {
  std::string pattern = temp.path() + "/" + prefix + "XXXXXX";
  if (!mkdtemp(pattern.data())) return vindle_core::fail("mkdtemp failed");
  return std::filesystem::path(pattern);
}

}  // namespace vindle_test
