// The simulated machine's sound devices: the device names of world.json, with the tones its
// "tones" member plays into recording devices ({"Mic (USB)": 0.5}: a 1 kHz sine peaking at
// 0.5) and the playback device each monitor records. Streams read it again while they run.

#include <algorithm>
#include <cmath>

#include "sim_backends.hpp"

namespace vindle::sim {

namespace {

// Read only: a member the machine lacks must not be written back into it.
const Json& member(const Json& machine, const char* name) {
  static const Json none;
  const auto found = machine.find(name);
  return found == machine.end() ? none : *found;
}

std::vector<std::string> names_in(const Json& list) {
  std::vector<std::string> names;
  if (!list.is_array()) return names;
  for (const Json& entry : list) {
    const auto device = sim_device(entry);
    if (device && device->name) names.push_back(*device->name);
  }
  return names;
}

}  // namespace

vindle_io::SimSoundSource make_sim_sound_source(std::shared_ptr<SimWorld> world) {
  return [world] {
    return world->change([](const Json& machine) {
      vindle_io::SimSoundMachine sound{names_in(member(machine, "recording_devices")),
                                       names_in(member(machine, "playback_devices")), {}, {}};
      const Json& recording = member(machine, "recording_devices");
      for (const Json& entry : recording.is_array() ? recording : Json::array()) {
        const auto device = sim_device(entry);
        if (device && device->name && device->monitor_of) sound.monitors[*device->name] = *device->monitor_of;
      }
      const Json& tones = member(machine, "tones");
      if (tones.is_object()) {
        for (auto it = tones.begin(); it != tones.end(); ++it) {
          if (!it.value().is_number()) continue;
          const double peak = it.value().get<double>();
          if (std::isfinite(peak)) sound.tones[it.key()] = static_cast<float>(std::clamp(peak, 0.0, 1.0));
        }
      }
      return sound;
    });
  };
}

}  // namespace vindle::sim
