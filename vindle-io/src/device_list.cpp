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

}  // namespace

Result<DeviceLists> list_devices(AudioHost& host) {
  auto inputs = names_of(host, Direction::Capture);
  if (!inputs) return inputs.failure();
  // A second enumeration, as the lists are built one direction at a time.
  auto outputs = names_of(host, Direction::Playback);
  if (!outputs) return outputs.failure();
  return DeviceLists{std::move(inputs).value(), std::move(outputs).value()};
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
