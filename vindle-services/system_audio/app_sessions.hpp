#pragma once
// The programs that play sound: one AppSession per process, with its display name, music
// mark and own output device, and the setters of volume, mute and device per process.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vindle_core/result.hpp"
#include "vindle_services/audio_endpoints.hpp"
#include "vindle_services/audio_integration.hpp"
#include "vindle_services/audio_sessions.hpp"
#include "vindle_services/host_system.hpp"
#include "vindle_services/process_devices.hpp"

namespace vindle::system_audio {

// The file name of a program image without its ".exe" or ".EXE" ending.
std::string exe_name(std::string_view image_path);
// How a program is shown: a few well-known names, else the name with its first letter upper-cased.
std::string app_display_name(std::string_view exe);
// The same, where the desktop gives the program a name of its own: that name, unless the program
// is one of the well-known ones.
std::string app_display_name(std::string_view exe, std::string_view desktop_name);
// Whether the program name is one of the known music players.
bool is_music_player(std::string_view exe);
// The list order: music players first, then by lower-cased name.
bool compare_app_sessions(const AppSession& a, const AppSession& b);

class AppSessions {
 public:
  // own_pid: this process, whose sessions are never listed or changed as an app's.
  AppSessions(AudioEndpoints& endpoints, AudioSessions& sessions, ProcessDevices& devices, HostSystem system,
              std::uint32_t own_pid)
      : endpoints_(endpoints), sessions_(sessions), devices_(devices), system_(system), own_pid_(own_pid) {}

  vindle_core::Result<std::vector<AppSession>> list();
  vindle_core::Result<void> set_volume(std::uint32_t pid, float volume);
  vindle_core::Result<void> set_mute(std::uint32_t pid, bool muted);
  vindle_core::Result<void> set_device(std::uint32_t pid, const std::optional<std::string>& device);

 private:
  template <class Change>
  vindle_core::Result<void> change_process(std::uint32_t pid, Change&& change);

  AudioEndpoints& endpoints_;
  AudioSessions& sessions_;
  ProcessDevices& devices_;
  HostSystem system_;
  std::uint32_t own_pid_;
};

}  // namespace vindle::system_audio
