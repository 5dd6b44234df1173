#pragma once
// The names the user picks devices by. The sound server describes two identical devices alike
// ("USB Audio" twice), so a name that is already taken gets a number ("USB Audio (2)"). Each
// device keeps the name it was first given for as long as it stays: the other one going away
// does not hand its name on, and a session that names "USB Audio (2)" keeps reaching the same
// device. Everything in the process that lists or resolves device names (the audio hosts, the
// system-audio layer) names them through one memory, so all of them agree.

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "vindle_io/audio_host.hpp"

namespace vindle_io {

// One device of a listing: the server's own unique, lasting key (its sink or source name) and
// its description; none when that cannot be read.
struct DescribedDevice {
  std::string key;
  std::optional<std::string> description;
};

class DeviceNames {
 public:
  // The names of one direction's devices, listed in the server's order (the order decides who
  // keeps the plain description when several devices first appear together). Devices of the
  // direction missing from the listing are forgotten.
  std::vector<std::optional<std::string>> name(Direction direction, const std::vector<DescribedDevice>& devices);

 private:
  struct Given {
    std::string description;  // what the name was made from: a renamed device is named afresh
    std::string name;
  };
  std::mutex mutex_;
  std::map<std::pair<Direction, std::string>, Given> given_;  // guarded by mutex_
};

// The process's one memory of given names.
DeviceNames& process_device_names();

// Gives every listed device of a sound server its name from the process's memory: the
// device's id is its key, the name it was listed with its description.
void name_server_devices(std::vector<HostDevice>& devices);

}  // namespace vindle_io
