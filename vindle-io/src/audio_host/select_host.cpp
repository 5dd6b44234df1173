#include <cstdlib>
#include <string_view>

#include "vindle_io/audio_host.hpp"
#include "vindle_io/audio_host/null_host.hpp"
#include "vindle_io/audio_host/pulse_host.hpp"

namespace vindle_io {

std::shared_ptr<AudioHost> make_audio_host(const char* platform) {
  if (platform && std::string_view(platform) == "sim") return std::make_shared<NullHost>();
  return std::make_shared<PulseHost>();
}

std::shared_ptr<AudioHost> make_audio_host_from_environment() {
  return make_audio_host(std::getenv("AURAVINDLE_PLATFORM"));
}

}  // namespace vindle_io
