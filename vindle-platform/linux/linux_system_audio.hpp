#pragma once
// The system audio seams on a Linux desktop: the sound server for endpoints, sessions and
// per-process devices, MPRIS for media players, XDG files for sign-in and settings.

#include <memory>

#include "vindle_services/audio_endpoints.hpp"
#include "vindle_services/audio_integration.hpp"
#include "vindle_services/audio_sessions.hpp"
#include "vindle_services/cable_devices.hpp"
#include "vindle_services/media_bus.hpp"
#include "vindle_services/process_devices.hpp"
#include "vindle_services/settings_files.hpp"

namespace vindle::linux_platform {

class PulseLink;
class SessionWatcher;

std::unique_ptr<AudioEndpoints> make_pulse_endpoints(std::shared_ptr<PulseLink> link);
std::unique_ptr<AudioSessions> make_pulse_sessions(std::shared_ptr<PulseLink> link,
                                                   std::shared_ptr<SessionWatcher> watcher);
std::unique_ptr<ProcessDevices> make_pulse_process_devices(std::shared_ptr<PulseLink> link,
                                                           std::shared_ptr<SessionWatcher> watcher);
std::unique_ptr<MediaBus> make_mpris_media_bus();
std::unique_ptr<SettingsFiles> make_xdg_settings_files();
std::unique_ptr<CableDeviceStore> make_pulse_cable_devices(std::shared_ptr<PulseLink> link);

// The whole integration over these seams.
std::unique_ptr<AudioIntegration> make_linux_system_audio();

}  // namespace vindle::linux_platform
