#pragma once
// Seam to the system's audio integration: per-app sessions, media sessions, default
// devices, start at sign-in, the program's virtual cables and their driver, and the bodies
// of the command-line tool modes.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "vindle_core/result.hpp"
#include "vindle_services/audio_endpoints.hpp"

namespace vindle {

struct AppSession {
  std::uint32_t pid = 0;
  std::string name;
  std::string exe;
  float volume = 0.0f;
  bool muted = false;
  float peak = 0.0f;
  std::optional<std::string> device;  // none: follows the system default
  bool music = false;
};

struct MediaSession {
  std::string id;
  std::string app;
  std::string title;
  std::string artist;
  bool playing = false;
};

struct Cable {
  std::string name;
  std::string playback;
  std::string capture;
  std::string instance;
};

struct DefaultStatus {
  std::optional<std::string> playback;
  std::optional<std::string> recording;
  bool saved_playback = false;
  bool saved_recording = false;
};

// The user's devices that became the defaults again when the program handed them back; none
// for a flow that was left as it was.
struct HandedBack {
  std::optional<std::string> playback;
  std::optional<std::string> recording;
};

struct DriverStatus {
  bool installed = false;
  bool test_mode = false;
  std::optional<bool> secure_boot;
  bool bundled = false;
};

class AudioIntegration {
 public:
  virtual ~AudioIntegration() = default;

  virtual vindle_core::Result<std::vector<AppSession>> list_app_sessions() = 0;
  virtual vindle_core::Result<void> set_process_volume(std::uint32_t pid, float volume) = 0;
  virtual vindle_core::Result<void> set_process_mute(std::uint32_t pid, bool muted) = 0;
  virtual vindle_core::Result<void> set_process_device(std::uint32_t pid, const std::optional<std::string>& device) = 0;
  virtual vindle_core::Result<std::vector<MediaSession>> list_media_sessions() = 0;
  virtual vindle_core::Result<void> send_media_command(const std::optional<std::string>& id, const std::string& cmd) = 0;

  virtual vindle_core::Result<void> set_default_device(DataFlow flow, const std::string& name) = 0;
  virtual vindle_core::Result<void> restore_default_device(DataFlow flow) = 0;
  virtual DefaultStatus read_default_status() = 0;
  // At quit and at the next start: the PC's defaults handed back to the user's devices while
  // they are the program's own, and taken again (see DefaultDevices).
  virtual HandedBack hand_back_defaults() = 0;
  virtual bool take_back_defaults() = 0;

  virtual vindle_core::Result<void> set_autostart_entry(bool on) = 0;
  // Whether the sign-in entry exists (false also when that cannot be found out).
  virtual bool autostart_entry_exists() = 0;

  virtual vindle_core::Result<std::vector<Cable>> ensure_cables(const std::vector<std::string>& names) = 0;
  virtual vindle_core::Result<void> remove_cables_via_helper(const std::vector<std::string>& instances) = 0;
  virtual vindle_core::Result<Cable> rename_cable_via_helper(const std::string& instance, const std::string& name) = 0;
  virtual std::vector<Cable> list_cables() = 0;
  virtual DriverStatus check_driver(const std::filesystem::path& folder) = 0;
  virtual vindle_core::Result<std::vector<Cable>> install_driver_via_helper(const std::filesystem::path& inf,
                                                                            const std::vector<std::string>& names) = 0;
  // The cable driver's package file for the folder, when it is there.
  virtual std::optional<std::filesystem::path> driver_package_inf(const std::filesystem::path& folder) = 0;
  // The folder of the running executable; empty when it cannot be had.
  virtual std::filesystem::path exe_dir() = 0;

  // Tool-mode bodies; each gives the process exit code.
  virtual int cable_cli(const std::vector<std::string>& words) = 0;
  virtual int print_defaults() = 0;
  virtual int install_system() = 0;
  virtual int restore_saved_defaults() = 0;
  virtual int uninstall_system() = 0;
};

// The cable-driver package file "driver/SimpleAudioSample.inf" in folder, when it exists.
std::optional<std::filesystem::path> bundled_driver_inf(const std::filesystem::path& folder);

}  // namespace vindle
