#pragma once
// The program's cables among the system's endpoints: the naming rules, the matching of a
// playback endpoint with the recording endpoint of the same device, the list and the lookups.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vindle_core/json_read.hpp"
#include "vindle_core/result.hpp"
#include "vindle_services/audio_endpoints.hpp"
#include "vindle_services/audio_integration.hpp"

namespace vindle::system_audio {

// What marks a cable device in an endpoint's topology id. Windows names the device by its
// path (root#media#0001#...), whose instance id is ROOT\MEDIA\0001; the sound server by the
// cable's playback end (auravindle_cable_0001), which is the instance id as it stands.
inline constexpr std::string_view CABLE_TOPOLOGY_MARK = "root#media#";
inline constexpr std::string_view CABLE_INSTANCE_PREFIX = "ROOT\\MEDIA\\";
inline constexpr std::string_view SERVER_CABLE_PREFIX = "auravindle_cable_";
inline constexpr std::string_view CABLE_NAME_PREFIX = "Auravindle ";
inline constexpr std::string_view PRODUCT_WORD = "Auravindle";
// The name of a cable whose own name cannot be read back.
inline constexpr std::string_view UNNAMED_CABLE = "Cable";
// Characters kept of a name before the prefix is added.
inline constexpr std::size_t CABLE_NAME_LIMIT = 40;

// An active endpoint with its friendly name and the lower-case id of its device.
struct TopologyEndpoint {
  std::string name;
  std::string topology_id;
};

// The active, named endpoints of the flow in the system's order; empty when they cannot be listed.
std::vector<TopologyEndpoint> list_topology_endpoints(AudioEndpoints& endpoints, DataFlow flow);

// The device name of a cable: the name without quotes, parentheses and slashes, cut to 40
// characters, trimmed, and "Auravindle " put before it unless it starts so already.
std::string cable_device_name(std::string_view name);

// The cable whose playback endpoint this is, when a recording endpoint of its device is active.
std::optional<Cable> match_cable_endpoints(const TopologyEndpoint& render, const std::vector<TopologyEndpoint>& captures);

// The program's cables with both endpoints active, sorted by instance id.
std::vector<Cable> list_cables(AudioEndpoints& endpoints);

// The first cable named name or "Auravindle " + name (case-sensitive).
std::optional<Cable> find_cable_by_name(const std::vector<Cable>& cables, std::string_view name);

// The first endpoint whose topology id contains key.
std::optional<TopologyEndpoint> find_endpoint_by_id(const std::vector<TopologyEndpoint>& endpoints, std::string_view key);

// A list of cables from a JSON array; failure: the reader's sentence.
vindle_core::Result<std::vector<Cable>> read_cables(const vindle_core::Json& value);

// Equal byte for byte with ASCII letters folded to one case.
bool ascii_case_equal(std::string_view a, std::string_view b);

// Whether the instance id is of a cable's form: upper-cased it starts with "ROOT\MEDIA\", or
// lower-cased with "auravindle_cable_".
bool has_cable_instance_prefix(std::string_view instance);

// Whether two instance ids name one cable: equal but for ASCII case, or the same number in
// either form (the sound server's cables were named ROOT\MEDIA\0001 before they had their
// playback end's name, and sessions saved then still name them so).
bool same_cable_instance(std::string_view a, std::string_view b);

}  // namespace vindle::system_audio
