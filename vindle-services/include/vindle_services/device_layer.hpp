#pragma once
// What the command layer needs of the machine's sound devices: engines started on them, their
// lists and cable pairs, and the VBAN port scan; behind one interface so the commands can be
// tested with fake devices.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "vindle_core/preset.hpp"
#include "vindle_core/result.hpp"
#include "vindle_io/audio_host.hpp"
#include "vindle_io/devices.hpp"
#include "vindle_io/engine_status.hpp"
#include "vindle_io/net/heard_streams.hpp"
#include "vindle_io/net/ip_address.hpp"
#include "vindle_io/shared_mix.hpp"

namespace vindle {

// A started engine as the App's engine slot holds it.
class RunningEngine {
 public:
  // Destroying the engine stops it: running flag cleared, threads joined, devices closed.
  virtual ~RunningEngine() = default;
  // What was skipped while the rest runs, in the engine's order.
  virtual std::vector<std::string> warnings() const = 0;
  // The running engine's status with the caller's address and host name; taking it resets the
  // streams' peaks.
  virtual vindle_io::EngineStatus status(std::optional<std::string> local_ip, std::string host_name) const = 0;
};

using vindle_io::DeviceLists;
using vindle_io::DevicePair;
using vindle_io::IpAddress;

// The sound devices as the commands see them.
class DeviceLayer {
 public:
  virtual ~DeviceLayer() = default;

  // A running engine that renders from shared (a new reference) with the preset's devices
  // and streams, or the sentence the page shows.
  virtual vindle_core::Result<std::unique_ptr<RunningEngine>> start_engine(
      std::shared_ptr<vindle_io::SharedMix> shared, const vindle_core::Preset& preset) = 0;
  virtual vindle_core::Result<DeviceLists> list_devices() = 0;
  virtual std::vector<DevicePair> cable_pairs(const DeviceLists& lists) = 0;
  // Fills the preset's free virtual slots from the pairs; gives the number filled.
  virtual std::size_t auto_assign(vindle_core::Preset& preset, const std::vector<DevicePair>& pairs) = 0;
  // Listens on address:port for the given time; the streams heard, or the operating system's
  // error text.
  virtual vindle_core::Result<std::vector<vindle_io::HeardStream>> scan_vban_port(
      const IpAddress& address, std::uint16_t port, std::chrono::milliseconds listen) = 0;
};

// The device layer over the platform's audio host (the sound server's, or the simulation's SimHost).
std::unique_ptr<DeviceLayer> make_device_layer(std::shared_ptr<vindle_io::AudioHost> host);

}  // namespace vindle
