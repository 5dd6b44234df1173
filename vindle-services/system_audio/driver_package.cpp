/*
 * Finds the bundled driver's setup file under a folder; a file check that errors counts as no
 * file.
 */
#include <system_error>

#include "vindle_services/audio_integration.hpp"

namespace vindle {

std::optional<std::filesystem::path> bundled_driver_inf(const std::filesystem::path& folder) {
  std::filesystem::path inf = folder / "driver" / "SimpleAudioSample.inf";
  std::error_code error;
  if (!std::filesystem::is_regular_file(inf, error)) return std::nullopt;
  return inf;
}

}  // namespace vindle
