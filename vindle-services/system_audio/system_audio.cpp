/*
 * Joins the app, default-device, cable, media and autostart code into one AudioIntegration over a
 * single set of platform seams. Calls are forwarded to the helper object or free function that
 * holds the rules, and results and errors come back unchanged. The default-device object is
 * shared: the cable code is built with the same one that serves the direct calls, so both work on
 * the same endpoints and settings files.
 */
#include "system_audio.hpp"

#include <cstdio>

#include "app_sessions.hpp"
#include "autostart.hpp"
#include "cable_system.hpp"
#include "default_devices.hpp"
#include "media_sessions.hpp"

namespace vindle::system_audio {

namespace {

using vindle_core::Result;

// Owns the seams and the three helpers built on them. It adds no locking of its own around the
// calls it forwards.
class SystemAudio final : public AudioIntegration {
 public:
  // The initialisers read the member seams_, since the parameter has been moved from by then. The
  // seams dereferenced here must not be null; media and autostart are dereferenced only when a
  // call needs them.
  explicit SystemAudio(SystemAudioSeams seams)
      : seams_(std::move(seams)),
        apps_(*seams_.endpoints, *seams_.sessions, *seams_.process_devices, seams_.system, seams_.own_pid),
        defaults_(*seams_.endpoints, *seams_.settings, seams_.system),
        cables_(CableSeams{*seams_.endpoints, defaults_, *seams_.cable_devices, *seams_.cable_helper,
                           *seams_.cable_driver, *seams_.sleeper, seams_.system}) {}

  Result<std::vector<AppSession>> list_app_sessions() override { return apps_.list(); }
  Result<void> set_process_volume(std::uint32_t pid, float volume) override { return apps_.set_volume(pid, volume); }
  Result<void> set_process_mute(std::uint32_t pid, bool muted) override { return apps_.set_mute(pid, muted); }
  Result<void> set_process_device(std::uint32_t pid, const std::optional<std::string>& device) override {
    return apps_.set_device(pid, device);
  }

  // The qualified name is needed: inside the class the plain name finds this method, which takes
  // no bus, instead of the free function. The same holds for send_media_command and
  // set_autostart_entry.
  Result<std::vector<MediaSession>> list_media_sessions() override { return system_audio::list_media_sessions(*seams_.media); }
  Result<void> send_media_command(const std::optional<std::string>& id, const std::string& cmd) override {
    return system_audio::send_media_command(*seams_.media, id, cmd);
  }

  Result<void> set_default_device(DataFlow flow, const std::string& name) override {
    return defaults_.set_default_device(flow, name);
  }
  Result<void> restore_default_device(DataFlow flow) override { return defaults_.restore_default_device(flow); }
  DefaultStatus read_default_status() override { return defaults_.read_default_status(); }
  HandedBack hand_back_defaults() override { return defaults_.hand_back_defaults(); }
  bool take_back_defaults() override { return defaults_.take_back_defaults(); }

  Result<void> set_autostart_entry(bool on) override { return system_audio::set_autostart_entry(*seams_.autostart, on); }
  bool autostart_entry_exists() override { return seams_.autostart->entry_exists(); }

  Result<std::vector<Cable>> ensure_cables(const std::vector<std::string>& names) override {
    return cables_.ensure_cables(names);
  }
  Result<void> remove_cables_via_helper(const std::vector<std::string>& instances) override {
    return cables_.remove_cables_via_helper(instances);
  }
  Result<Cable> rename_cable_via_helper(const std::string& instance, const std::string& name) override {
    return cables_.rename_cable_via_helper(instance, name);
  }
  std::vector<Cable> list_cables() override { return cables_.list_cables(); }
  DriverStatus check_driver(const std::filesystem::path& folder) override { return cables_.check_driver(folder); }
  Result<std::vector<Cable>> install_driver_via_helper(const std::filesystem::path& inf,
                                                       const std::vector<std::string>& names) override {
    return cables_.install_driver_via_helper(inf, names);
  }
  std::optional<std::filesystem::path> driver_package_inf(const std::filesystem::path& folder) override {
    return cables_.driver_package_inf(folder);
  }
  std::filesystem::path exe_dir() override { return cables_.exe_dir(); }

  int cable_cli(const std::vector<std::string>& words) override { return cables_.cable_cli(words); }
  int print_defaults() override {
    const std::string report = defaults_.defaults_report();
    // Written by length, so a percent sign in a device name is plain text and not a format.
    std::fwrite(report.data(), 1, report.size(), stdout);
    return 0;
  }
  int install_system() override { return cables_.install_system(); }
  int restore_saved_defaults() override { return defaults_.restore_saved_defaults(); }
  int uninstall_system() override { return cables_.uninstall_system(); }

 private:
  // The order of these members matters. seams_ is built first and destroyed last because defaults_
  // keeps references into it, and defaults_ comes before cables_, which is handed a reference to
  // it.
  SystemAudioSeams seams_;
  AppSessions apps_;
  DefaultDevices defaults_;
  CableSystem cables_;
};

}  // namespace

// Takes the seams over for good; the caller's pointers are null afterwards. Only driver_store is
// not dereferenced in this class and may be null, as far as this class is concerned.
std::unique_ptr<AudioIntegration> make_system_audio(SystemAudioSeams seams) {
  return std::make_unique<SystemAudio>(std::move(seams));
}

}  // namespace vindle::system_audio
