#include <algorithm>

#include <fmt/format.h>

#include "vindle_core/excerpt.hpp"
#include "vindle_io/devices.hpp"

namespace vindle_io {

using vindle_core::fail;
using vindle_core::Result;

namespace {

// The names of one direction's devices, in order; unreadable names are left out.
Result<std::vector<std::string>> names_of(AudioHost& host, Direction direction) {
  auto devices = host.enumerate();
  if (!devices) return devices.failure();
  std::vector<std::string> names;
  for (const HostDevice& device : devices.value()) {
    if (device.direction != direction) continue;
    if (auto name = device_name(device)) names.push_back(std::move(*name));
  }
  return names;
}

// Each named capture device that records a named playback device of the same enumeration.
std::vector<DevicePair> monitor_pairs(const std::vector<HostDevice>& devices) {
  std::vector<DevicePair> pairs;
  for (const HostDevice& device : devices) {
    const auto name = device_name(device);
    if (device.direction != Direction::Capture || !device.monitor_of || !name) continue;
    const auto played = std::find_if(devices.begin(), devices.end(), [&](const HostDevice& other) {
      return other.direction == Direction::Playback && other.id == *device.monitor_of && device_name(other);
    });
    if (played == devices.end()) continue;
    const std::string playback = *device_name(*played);
    pairs.push_back(DevicePair{device_label(playback), playback, *name});
  }
  return pairs;
}

}  // namespace

Result<DeviceLists> list_devices(AudioHost& host) {
  auto devices = host.enumerate();
  if (!devices) return devices.failure();
  DeviceLists lists;
  for (const HostDevice& device : devices.value()) {
    if (device.direction != Direction::Capture) continue;
    if (auto name = device_name(device)) lists.inputs.push_back(std::move(*name));
  }
  // A monitor is named by the enumeration that lists it: its device is found in the same one.
  lists.monitors = monitor_pairs(devices.value());
  // A second enumeration, as the lists are built one direction at a time.
  auto outputs = names_of(host, Direction::Playback);
  if (!outputs) return outputs.failure();
  lists.outputs = std::move(outputs).value();
  return lists;
}

std::optional<std::string> device_name(const HostDevice& device) { return device.name; }

Result<HostDevice> find_in(std::span<const HostDevice> devices, Direction direction, std::string_view name) {
  for (const HostDevice& device : devices) {
    if (device.direction != direction) continue;
    const auto found = device_name(device);
    if (found && *found == name) return device;
  }
  return fail(fmt::format("no such device: {}", vindle_core::excerpt(name)));
}

Result<HostDevice> find_device(AudioHost& host, Direction direction, std::string_view name) {
  auto devices = host.enumerate();
  if (!devices) return devices.failure();
  return find_in(devices.value(), direction, name);
}

Result<StreamConfig> usable_stream_config(const HostDevice& device) {
  if (!device.config) return device.config.failure();
  const StreamConfig& config = device.config.value();
  if (config.format != "F32") return fail(fmt::format("device format {} unsupported (need F32)", config.format));
  // Nothing could be played or recorded, and the resamplers' step would be meaningless.
  if (config.channels == 0) return fail("device reports 0 channels");
  if (config.rate == 0) return fail("device reports a rate of 0 Hz");
  return config;
}

}  // namespace vindle_io
