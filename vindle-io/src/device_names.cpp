/*
 * Turns device descriptions into names that are unique within a direction and stay the same
 * between listings while the device is present. name() first restores the names it gave before,
 * then numbers the newcomers around them. The server hosts' devices go through one table shared by
 * the whole process.
 */
#include "vindle_io/device_names.hpp"

#include <set>

#include <fmt/format.h>

namespace vindle_io {

std::vector<std::optional<std::string>> DeviceNames::name(Direction direction,
                                                          const std::vector<DescribedDevice>& devices) {
  std::lock_guard hold(mutex_);
  std::vector<std::optional<std::string>> names(devices.size());
  std::set<std::string> present;
  for (const DescribedDevice& device : devices) present.insert(device.key);
  // A device missing from this listing loses its name and counts as new when it returns. The other
  // direction is left alone, because this list says nothing about it.
  std::erase_if(given_, [&](const auto& entry) {
    return entry.first.first == direction && !present.contains(entry.first.second);
  });

  // Names given before stand first, so a newcomer never takes one.
  std::set<std::string> taken;
  std::vector<bool> kept(devices.size(), false);
  for (std::size_t i = 0; i < devices.size(); ++i) {
    const DescribedDevice& device = devices[i];
    if (!device.description) continue;
    const auto given = given_.find({direction, device.key});
    // A changed description voids the old name, and the second pass gives a new one.
    if (given == given_.end() || given->second.description != *device.description) continue;
    if (!taken.insert(given->second.name).second) continue;
    names[i] = given->second.name;
    kept[i] = true;
  }
  for (std::size_t i = 0; i < devices.size(); ++i) {
    const DescribedDevice& device = devices[i];
    if (!device.description || kept[i]) continue;
    std::string name = *device.description;
    // Two devices described as "Headset" become "Headset" and "Headset (2)". If the first leaves,
    // the second keeps its number.
    for (unsigned number = 2; taken.contains(name); ++number) name = fmt::format("{} ({})", *device.description, number);
    taken.insert(name);
    given_[{direction, device.key}] = Given{*device.description, name};
    names[i] = std::move(name);
  }
  return names;
}

DeviceNames& process_device_names() {
  static DeviceNames names;
  return names;
}

// On entry each name must still be the plain description, because it is overwritten with the
// unique name.
void name_server_devices(std::vector<HostDevice>& devices) {
  for (Direction direction : {Direction::Playback, Direction::Capture}) {
    std::vector<HostDevice*> of_direction;
    std::vector<DescribedDevice> described;
    for (HostDevice& device : devices) {
      if (device.direction != direction) continue;
      of_direction.push_back(&device);
      described.push_back({device.id, device.name});
    }
    std::vector<std::optional<std::string>> names = process_device_names().name(direction, described);
    for (std::size_t i = 0; i < of_direction.size(); ++i) of_direction[i]->name = std::move(names[i]);
  }
}

}  // namespace vindle_io
