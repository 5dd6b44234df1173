#include <cstdlib>
#include <string_view>

#include "vindle_io/audio_host.hpp"
#include "vindle_io/audio_host/pipewire_host.hpp"
#include "vindle_io/audio_host/pulse_host.hpp"
#include "vindle_io/audio_host/sim_host.hpp"

namespace vindle_io {

HostKind choose_audio_host(const HostChoice& choice) {
  if (choice.platform == "sim") return HostKind::Sim;
  if (choice.forced == "pulse") return HostKind::Pulse;
  if (choice.forced == "pipewire") return HostKind::PipeWire;
  // A pulse server named on its own is the one the rest of the program (per-app audio, cables)
  // talks to: the devices come from there too, not from some other PipeWire.
  if (choice.pulse_server_named && !choice.pipewire_named) return HostKind::Pulse;
  return choice.pipewire_runs() ? HostKind::PipeWire : HostKind::Pulse;
}

std::shared_ptr<AudioHost> make_audio_host(const char* platform) {
  const auto text = [](const char* name) {
    const char* value = std::getenv(name);
    return std::string_view(value ? value : "");
  };
  const HostChoice choice{platform ? platform : "", text("AURAVINDLE_AUDIO_HOST"), !text("PULSE_SERVER").empty(),
                          !text("PIPEWIRE_REMOTE").empty() || !text("PIPEWIRE_RUNTIME_DIR").empty(),
                          [] { return pipewire_runs(); }};
  switch (choose_audio_host(choice)) {
    case HostKind::Sim:
      return std::make_shared<SimHost>([] { return SimSoundMachine{}; });
    case HostKind::PipeWire:
      return std::make_shared<PipeWireHost>();
    case HostKind::Pulse:
      break;
  }
  return std::make_shared<PulseHost>();
}

std::shared_ptr<AudioHost> make_audio_host_from_environment() {
  return make_audio_host(std::getenv("AURAVINDLE_PLATFORM"));
}

}  // namespace vindle_io
