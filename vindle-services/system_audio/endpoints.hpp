#pragma once
// The endpoint operations the per-app, default-device and cable code share.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vindle_core/result.hpp"
#include "vindle_services/audio_endpoints.hpp"

namespace vindle::system_audio {

// An active endpoint whose friendly name could be read.
struct EndpointEntry {
  std::string id;
  std::string name;
};

// "playback" or "recording".
std::string_view flow_name(DataFlow flow);
// "console", "multimedia" or "communications".
std::string_view role_name(DeviceRole role);

// The active endpoints of the flow in the system's order, those without a name left out.
vindle_core::Result<std::vector<EndpointEntry>> list_active_endpoints(AudioEndpoints& endpoints, DataFlow flow);

// The name of the listed entry with this id, if any.
std::optional<std::string> name_of(const std::vector<EndpointEntry>& entries, std::string_view id);

// The friendly name of the flow's console default; none when there is no default or it is not
// among the named active endpoints.
std::optional<std::string> default_device_name(AudioEndpoints& endpoints, DataFlow flow);

}  // namespace vindle::system_audio
