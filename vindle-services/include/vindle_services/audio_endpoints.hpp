#pragma once
// Seam to the system's sound devices ("endpoints"): the active ones of a data flow, the
// default per flow and role, and changing that default.

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vindle_core/result.hpp"

namespace vindle {

enum class DataFlow { Playback = 0, Recording = 1 };

// What a default device is the default for.
enum class DeviceRole { Console = 0, Multimedia = 1, Communications = 2 };

inline constexpr std::array<DeviceRole, 3> DEVICE_ROLES{DeviceRole::Console, DeviceRole::Multimedia,
                                                        DeviceRole::Communications};

// One active endpoint as the system lists it.
struct Endpoint {
  std::string id;                   // the system's id, compared byte for byte
  std::optional<std::string> name;  // the friendly name; none when it cannot be read
  std::string topology;             // lower-case id of the device the endpoint belongs to; may be empty
};

// Changes the defaults; one is opened per operation and used for all its changes.
class DefaultEndpointSetter {
 public:
  virtual ~DefaultEndpointSetter() = default;
  // Failure: the system's own text.
  virtual vindle_core::Result<void> set_default(DataFlow flow, const std::string& id, DeviceRole role) = 0;
};

class AudioEndpoints {
 public:
  virtual ~AudioEndpoints() = default;
  // The active endpoints of the flow in the system's order; failure: the system's text.
  virtual vindle_core::Result<std::vector<Endpoint>> list_endpoints(DataFlow flow) = 0;
  // The id of the default endpoint; none when there is none or it cannot be read.
  virtual std::optional<std::string> default_endpoint(DataFlow flow, DeviceRole role) = 0;
  // Failure: the system's text for why defaults cannot be changed.
  virtual vindle_core::Result<std::unique_ptr<DefaultEndpointSetter>> open_default_setter() = 0;
};

}  // namespace vindle
