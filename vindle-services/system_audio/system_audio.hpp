#pragma once
// The one implementation of the system audio integration: every rule and text lives in this
// folder, over the narrow seams of the platform (the real system or the simulation).

#include <cstdint>
#include <memory>

#include "cable_driver.hpp"
#include "sleeper.hpp"
#include "vindle_services/audio_endpoints.hpp"
#include "vindle_services/audio_integration.hpp"
#include "vindle_services/audio_sessions.hpp"
#include "vindle_services/autostart_store.hpp"
#include "vindle_services/cable_devices.hpp"
#include "vindle_services/cable_helper_host.hpp"
#include "vindle_services/host_system.hpp"
#include "vindle_services/media_bus.hpp"
#include "vindle_services/process_devices.hpp"
#include "vindle_services/settings_files.hpp"

namespace vindle::system_audio {

struct SystemAudioSeams {
  std::unique_ptr<AudioEndpoints> endpoints;
  std::unique_ptr<AudioSessions> sessions;
  std::unique_ptr<ProcessDevices> process_devices;
  std::unique_ptr<MediaBus> media;
  std::unique_ptr<AutostartStore> autostart;
  std::unique_ptr<SettingsFiles> settings;
  std::unique_ptr<CableDeviceStore> cable_devices;
  std::unique_ptr<CableHelperHost> cable_helper;
  std::unique_ptr<DriverStore> driver_store;  // none where the driver is built in
  std::unique_ptr<CableDriver> cable_driver;
  std::unique_ptr<Sleeper> sleeper;
  HostSystem system = HostSystem::Linux;
  std::uint32_t own_pid = 0;  // this process: its streams are the mixer's own, never an app's
};

std::unique_ptr<AudioIntegration> make_system_audio(SystemAudioSeams seams);

}  // namespace vindle::system_audio
