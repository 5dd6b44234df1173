#pragma once
// The set of seams the shell and the commands reach the system through, picked once at
// start-up (vindle_platform/make_platform.hpp).

#include <functional>
#include <memory>

#include "vindle_services/audio_integration.hpp"
#include "vindle_services/device_layer.hpp"
#include "vindle_services/global_shortcuts.hpp"
#include "vindle_services/host_system.hpp"
#include "vindle_services/remote_network.hpp"
#include "vindle_services/save_dialog.hpp"
#include "vindle_services/updater.hpp"
#include "vindle_services/voicemeeter_import.hpp"

namespace vindle {

// The seams of the window system, which the desktop shell provides to the real system.
struct WindowSeams {
  std::unique_ptr<GlobalShortcuts> shortcuts;
  std::unique_ptr<SaveDialog> save_dialog;
  // Ends the program as the user's Quit does, keeping what the window's page holds; callable
  // from any thread, it returns at once. None: a program without a window ends at once.
  std::function<void(int code)> end_program;
};

struct Platform {
  HostSystem system = HostSystem::Linux;  // whose words the texts use
  std::unique_ptr<DeviceLayer> devices;
  std::unique_ptr<AudioIntegration> audio;
  std::unique_ptr<RemoteNetwork> network;
  std::unique_ptr<VoicemeeterImport> voicemeeter;
  std::unique_ptr<Updater> updater;
  std::unique_ptr<GlobalShortcuts> shortcuts;
  std::unique_ptr<SaveDialog> save_dialog;
};

}  // namespace vindle
