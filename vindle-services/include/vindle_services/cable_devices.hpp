#pragma once
// Seam to the system's virtual cable devices: each device shows up as one playback and one
// recording endpoint whose topology id names the device ("root#media#nnnn#...").

#include <string>

#include "vindle_core/result.hpp"

namespace vindle {

// How creating a device ended.
struct DeviceCreation {
  std::string instance;         // on success: the device's instance id, "ROOT\MEDIA\" and its number
  std::string error;            // on failure: the system's text
  bool driver_refused = false;  // the failure: no driver took the device (it is gone again)
  bool ok() const { return error.empty(); }
};

class CableDeviceStore {
 public:
  virtual ~CableDeviceStore() = default;
  // A new cable device with this friendly name.
  virtual DeviceCreation create_device(const std::string& friendly_name) = 0;
  // Gives the device another friendly name; failure: the system's text.
  virtual vindle_core::Result<void> set_device_name(const std::string& instance, const std::string& friendly_name) = 0;
  // Failure: the system's text (also for an id that names no device).
  virtual vindle_core::Result<void> remove_device(const std::string& instance) = 0;

  // Where devices do not outlast a restart of the system's sound service, a file that makes it
  // bring the cables back; it follows every change of the devices, the set-up tool modes write
  // and remove it. Elsewhere these do nothing.
  virtual vindle_core::Result<void> keep_across_restarts() = 0;
  virtual vindle_core::Result<void> stop_keeping_across_restarts() = 0;
};

}  // namespace vindle
