#pragma once
// Seam to the output device a single process uses in place of the system default. Devices are
// named by their device interface path (see system_audio/device_path.hpp).

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "vindle_core/result.hpp"
#include "vindle_services/audio_endpoints.hpp"

namespace vindle {

// One operation's access; opened per operation.
class ProcessDeviceAccess {
 public:
  virtual ~ProcessDeviceAccess() = default;
  // The device path the process is set to; none: it follows the default (or cannot be read).
  virtual std::optional<std::string> device_of(std::uint32_t pid, DataFlow flow, DeviceRole role) = 0;
  // path none sends the process back to the default. Failure: the system's text.
  virtual vindle_core::Result<void> set_device(std::uint32_t pid, DataFlow flow, DeviceRole role,
                                               const std::optional<std::string>& path) = 0;
};

class ProcessDevices {
 public:
  virtual ~ProcessDevices() = default;
  // Failure: the system's text for why the facility is not there.
  virtual vindle_core::Result<std::unique_ptr<ProcessDeviceAccess>> open() = 0;
};

}  // namespace vindle
