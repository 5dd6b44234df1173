/*
 * Chooses the platform by name: empty gives the Linux one, "sim" the simulated one, and other
 * names fail with a sentence.
 */
#include "vindle_platform/make_platform.hpp"

#include <cstdlib>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "vindle_io/net/udp_socket.hpp"

namespace vindle {

vindle_core::Result<std::filesystem::path> running_executable() {
  std::error_code error;
  // The kernel keeps this link pointing at the running program, whatever the working folder or
  // argv[0].
  auto exe = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return vindle_core::fail(vindle_io::system_error_text(error.value()));
  return exe;
}

vindle_core::Result<Platform> make_platform(std::string_view name, WindowSeams window) {
  if (name.empty()) return make_linux_platform(std::move(window));
  if (name == "sim") {
    std::optional<std::filesystem::path> folder;
    // A variable set to nothing counts as unset.
    if (const char* dir = std::getenv("AURAVINDLE_SIM_DIR"); dir && *dir) folder = dir;
    return make_sim_platform(folder);
  }
  return vindle_core::fail(fmt::format("unknown platform `{}`: set AURAVINDLE_PLATFORM to sim or leave it unset", name));
}

}  // namespace vindle
