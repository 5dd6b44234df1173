/*
 * Declares the commands as free functions whose signatures form the contract with the dispatcher.
 * A Result return type means the command can end in a failure sentence; a plain type means it has
 * an answer whenever it returns. The asynchronous commands run on pool workers, and of these only
 * install_update takes a managed state as a parameter. Arguments come by value, so a body owns
 * them for as long as it runs.
 */
#pragma once
// The bodies of the 52 commands, each taking its injected states and its arguments in table
// order, already read. The dispatcher reads the arguments and writes the answers.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "vindle_app/answers.hpp"
#include "vindle_app/app_handle.hpp"
#include "vindle_app/json_text.hpp"
#include "vindle_core/graph.hpp"
#include "vindle_core/preset.hpp"
#include "vindle_core/result.hpp"
#include "vindle_io/engine_status.hpp"
#include "vindle_services/record_info.hpp"

namespace vindle::commands {

using vindle_core::Graph;
using vindle_io::parse_ip;
using vindle_core::Json;
using vindle_core::Preset;
using vindle_core::Result;
using vindle_io::EngineStatus;

// The system audio integration most asynchronous commands call.
inline AudioIntegration& audio(AppHandle& handle) { return *handle.platform().audio; }

// Engine and mix (synchronous).
Result<std::vector<std::string>> start(AppHandle& handle, App& app, Preset preset);
Result<void> stop(AppHandle& handle, App& app);
vindle_io::Meters meters(AppHandle& handle, App& app);
Preset normalize(AppHandle& handle, Preset preset);
// JsonText marks an answer that is already JSON: its writer appends the text as it stands, where a
// plain string would be quoted and escaped as one JSON string.
Result<JsonText> import_voicemeeter(AppHandle& handle, std::string xml);
Result<JsonText> auto_assign_cables(AppHandle& handle, Preset preset);
Result<void> set_graph(AppHandle& handle, App& app, Graph graph);
Result<EngineStatus> status(AppHandle& handle, App& app);
Result<std::vector<DevicePair>> cables(AppHandle& handle);
Result<DeviceLists> devices(AppHandle& handle);

// Shell, hotkeys, events, remote (synchronous).
JsonText update_progress(AppHandle& handle, update::Progress& progress);
std::string app_version(AppHandle& handle);
// Failures of single accelerators fit in the answer's list, each with its own error, so the
// Result's failure is left for the call as a whole.
Result<HotkeyResult> set_hotkeys(AppHandle& handle, App& state, std::vector<std::string> accels);
// Events stay untyped JSON because their members differ by kind: a hotkey event carries "accel", a
// tray event "action".
std::vector<Json> poll_events(AppHandle& handle, App& app);
Result<RemoteStatus> remote_start(AppHandle& handle, App& app, std::uint16_t port, std::optional<std::string> bind,
                                  std::optional<std::string> token);
Result<void> remote_stop(AppHandle& handle, App& app);
Result<RemoteStatus> remote_status(AppHandle& handle, App& app);
Result<void> publish_state(AppHandle& handle, App& app, Json state);
Result<void> set_discoverable(AppHandle& handle, App& app, bool on);
Result<void> set_close_to_tray(AppHandle& handle, App& app, bool on);
// Separate from the close_to_tray wish: on_window_event hides the window only when both are true,
// so the page needs this value to know whether the wish takes effect now.
bool tray_shown(AppHandle& handle, App& app);
std::vector<NetAdapter> adapters(AppHandle& handle);

// System audio (asynchronous).
Result<std::vector<AppSession>> apps(AppHandle& handle);
Result<void> set_app_volume(AppHandle& handle, std::uint32_t pid, float volume);
Result<void> set_app_mute(AppHandle& handle, std::uint32_t pid, bool muted);
Result<void> set_app_device(AppHandle& handle, std::uint32_t pid, std::optional<std::string> device);
Result<std::vector<MediaSession>> media(AppHandle& handle);
Result<void> media_cmd(AppHandle& handle, std::optional<std::string> id, std::string cmd);
Result<void> set_default_playback(AppHandle& handle, std::string device);
Result<void> set_default_recording(AppHandle& handle, std::string device);
Result<void> restore_default_playback(AppHandle& handle);
Result<void> restore_default_recording(AppHandle& handle);
DefaultStatus default_status(AppHandle& handle);
Result<void> set_autostart(AppHandle& handle, bool on);
bool get_autostart(AppHandle& handle);

// Cables, driver, network, files, import, update (asynchronous).
Result<Cable> create_cable(AppHandle& handle, std::string name);
Result<void> remove_cable(AppHandle& handle, std::string instance);
Result<Cable> rename_cable(AppHandle& handle, std::string instance, std::string name);
// One Result covers the whole list, so a failure carries its sentence alone and no cables.
Result<std::vector<Cable>> create_cables(AppHandle& handle, std::vector<std::string> names);
std::vector<Cable> list_vw_cables(AppHandle& handle);
DriverStatus driver_status(AppHandle& handle);
Result<void> install_driver(AppHandle& handle);
// Read through ArgReader, an absent action and a null one both become none, so a body cannot tell
// them apart.
Result<Json> pc_call(AppHandle& handle, std::string url, std::optional<Json> action);
Result<std::vector<vindle_io::HeardStream>> vban_scan(AppHandle& handle, std::uint16_t port,
                                                      std::optional<std::string> bind);
Result<std::vector<Peer>> peers(AppHandle& handle, std::optional<std::string> bind);
// No list and an empty list are different arguments: an absent or null key reads as none, while []
// reads as a list with no ports.
FirewallStatus firewall_status(AppHandle& handle, std::optional<std::vector<std::uint16_t>> audio_ports);
Result<FirewallStatus> allow_firewall(AppHandle& handle, std::optional<bool> public_profiles,
                                      std::optional<std::vector<std::uint16_t>> audio_ports);
// Has three outcomes: a failure sentence, success with a text, and success with none, which
// callers must not treat as an error.
Result<std::optional<std::string>> save_file(AppHandle& handle, std::string name, std::string text);
std::vector<VoicemeeterFile> voicemeeter_files(AppHandle& handle);
bool voicemeeter_running(AppHandle& handle);
// Without a Result, whatever the page should learn about a check that did not work has to be in
// the UpdateInfo itself.
UpdateInfo check_update(AppHandle& handle);
// Runs on a worker while update_progress reads the same Progress on the main thread, so both may
// use it at the same moment.
Result<void> install_update(AppHandle& handle, update::Progress& progress);

}  // namespace vindle::commands
