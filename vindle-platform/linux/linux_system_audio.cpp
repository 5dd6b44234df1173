/*
 * Builds the Linux audio integration by filling one set of seams and moving it into the shared
 * system audio code. The link is shared by the endpoints, sessions, process devices and cable
 * devices, the watcher by sessions and process devices; shared pointers keep both alive as long as
 * one of these parts holds them.
 */
#include "linux_system_audio.hpp"

#include <unistd.h>

#include "pipewire_jack_programs.hpp"
#include "process_helper_host.hpp"
#include "pulse_link.hpp"
#include "pulse_session_watcher.hpp"
#include "system_audio/system_audio.hpp"
#include "xdg_autostart.hpp"

namespace vindle::linux_platform {

std::unique_ptr<AudioIntegration> make_linux_system_audio() {
  // One of each per process: the shared connection for questions and requests, and the watcher
  // whose peaks the listings read and whose rules the device setter gives.
  auto link = std::make_shared<PulseLink>();
  auto watcher = std::make_shared<SessionWatcher>();
  // The values go in by position, so their order has to follow SystemAudioSeams. Sessions and
  // process devices are both wrapped with with_jack_programs, so both of them take those programs
  // into account.
  system_audio::SystemAudioSeams seams{make_pulse_endpoints(link),
                                       with_jack_programs(make_pulse_sessions(link, watcher)),
                                       with_jack_programs(make_pulse_process_devices(link, watcher)),
                                       make_mpris_media_bus(),
                                       make_xdg_autostart(),
                                       make_xdg_settings_files(),
                                       make_pulse_cable_devices(link),
                                       std::make_unique<ProcessHelperHost>(),
                                       nullptr,
                                       std::make_unique<system_audio::BuiltInDriver>(),
                                       std::make_unique<system_audio::RealSleeper>(),
                                       HostSystem::Linux,
                                       static_cast<std::uint32_t>(::getpid())};
  return system_audio::make_system_audio(std::move(seams));
}

}  // namespace vindle::linux_platform
