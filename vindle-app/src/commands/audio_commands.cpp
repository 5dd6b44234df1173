// Asynchronous commands over the system audio integration: per-app sessions, media sessions,
// default devices and start at sign-in. Each calls one operation and passes its result on.

#include "commands.hpp"

namespace vindle::commands {

Result<std::vector<AppSession>> apps(AppHandle& handle) { return audio(handle).list_app_sessions(); }

// The volume is passed on as read, with no clamping or range check at this level.
Result<void> set_app_volume(AppHandle& handle, std::uint32_t pid, float volume) {
  return audio(handle).set_process_volume(pid, volume);
}

Result<void> set_app_mute(AppHandle& handle, std::uint32_t pid, bool muted) {
  return audio(handle).set_process_mute(pid, muted);
}

// No device is a valid argument here: the empty optional goes on to the integration, which decides
// what it means.
Result<void> set_app_device(AppHandle& handle, std::uint32_t pid, std::optional<std::string> device) {
  return audio(handle).set_process_device(pid, device);
}

Result<std::vector<MediaSession>> media(AppHandle& handle) { return audio(handle).list_media_sessions(); }

// Neither the id nor the command text is checked here; a missing id reaches the integration as
// none.
Result<void> media_cmd(AppHandle& handle, std::optional<std::string> id, std::string cmd) {
  return audio(handle).send_media_command(id, cmd);
}

// Playback and recording share one operation and differ only in the DataFlow value, so a change to
// one of these wrappers usually belongs in its twin too.
Result<void> set_default_playback(AppHandle& handle, std::string device) {
  return audio(handle).set_default_device(DataFlow::Playback, device);
}

Result<void> set_default_recording(AppHandle& handle, std::string device) {
  return audio(handle).set_default_device(DataFlow::Recording, device);
}

Result<void> restore_default_playback(AppHandle& handle) {
  return audio(handle).restore_default_device(DataFlow::Playback);
}

Result<void> restore_default_recording(AppHandle& handle) {
  return audio(handle).restore_default_device(DataFlow::Recording);
}

// Returns a plain record and not a Result, so the operation has no failure sentence to pass on.
DefaultStatus default_status(AppHandle& handle) { return audio(handle).read_default_status(); }

Result<void> set_autostart(AppHandle& handle, bool on) { return audio(handle).set_autostart_entry(on); }

bool get_autostart(AppHandle& handle) { return audio(handle).autostart_entry_exists(); }

}  // namespace vindle::commands
