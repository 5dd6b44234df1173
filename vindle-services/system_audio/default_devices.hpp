#pragma once
// The default playback and recording devices: set, remembered in previous-defaults.json before
// the first change, put back, reported, and snapshotted around changes made by others.

#include <array>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "vindle_core/result.hpp"
#include "vindle_services/audio_endpoints.hpp"
#include "vindle_services/audio_integration.hpp"
#include "vindle_services/host_system.hpp"
#include "vindle_services/settings_files.hpp"

namespace vindle::system_audio {

inline constexpr std::string_view SAVED_DEFAULTS_FILE = "previous-defaults.json";
// The member of the file that remembers, by flow name, the program's own device that was the
// default when the program handed the defaults back at quit, to be taken again at its next start.
inline constexpr std::string_view HANDED_BACK_MEMBER = "handed_back";

// Flow name -> role name -> endpoint id, both in byte order of their keys.
using SavedDefaults = std::map<std::string, std::map<std::string, std::string>>;

// The file's form: pretty-printed with two-space indentation, no line break at the end.
std::string saved_defaults_text(const SavedDefaults& saved);
// Anything but an object of objects of strings reads as empty.
SavedDefaults parse_saved_defaults(std::string_view text);

// The six flow and role pairs, playback's three roles first.
struct FlowRole {
  DataFlow flow;
  DeviceRole role;
};
inline constexpr std::array<FlowRole, 6> FLOW_ROLES{{{DataFlow::Playback, DeviceRole::Console},
                                                     {DataFlow::Playback, DeviceRole::Multimedia},
                                                     {DataFlow::Playback, DeviceRole::Communications},
                                                     {DataFlow::Recording, DeviceRole::Console},
                                                     {DataFlow::Recording, DeviceRole::Multimedia},
                                                     {DataFlow::Recording, DeviceRole::Communications}}};

// The default endpoint id of each pair, in FLOW_ROLES order.
using DefaultSnapshot = std::array<std::optional<std::string>, 6>;

class DefaultDevices {
 public:
  DefaultDevices(AudioEndpoints& endpoints, SettingsFiles& files, HostSystem system)
      : endpoints_(endpoints), files_(files), system_(system) {}

  SavedDefaults load_saved_defaults();
  vindle_core::Result<void> store_saved_defaults(const SavedDefaults& saved);

  // Makes the named device the default for all three roles, remembering the user's defaults first.
  vindle_core::Result<void> set_default_device(DataFlow flow, const std::string& name);
  // Puts the remembered defaults of the flow back and forgets them. Only a role whose default
  // is still one of the program's own devices is put back: a device the user chose since stays.
  vindle_core::Result<void> restore_default_device(DataFlow flow);
  // At quit: each flow whose default is one of the program's own devices goes back to the
  // remembered one, and the program's device is noted to be taken again at the next start.
  HandedBack hand_back_defaults();
  // At start: takes the devices noted at the last quit again (those still there), remembering
  // the user's defaults as set_default_device does; the note goes. Whether any was taken.
  bool take_back_defaults();
  // Both flows, and the note of a quit's hand-back is dropped; the exit code 0 when all of it
  // was done, else 1.
  int restore_saved_defaults();
  DefaultStatus read_default_status();
  // Six lines "{flow} {role}: {device name or (none)}".
  std::string defaults_report();

  DefaultSnapshot snapshot_default_ids();
  // Sets back each default that moved away from the snapshot's id.
  vindle_core::Result<void> restore_default_ids(const DefaultSnapshot& snapshot);

 private:
  AudioEndpoints& endpoints_;
  SettingsFiles& files_;
  HostSystem system_;
};

}  // namespace vindle::system_audio
