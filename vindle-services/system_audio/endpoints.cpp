/*
 * Names flows and roles, and reduces the platform's endpoint lists to id and name pairs. The
 * default's name comes from two separate reads, its id and then the list, so a default that is
 * gone from the list by then has no name.
 */
#include "endpoints.hpp"

namespace vindle::system_audio {

std::string_view flow_name(DataFlow flow) { return flow == DataFlow::Playback ? "playback" : "recording"; }

std::string_view role_name(DeviceRole role) {
  switch (role) {
    case DeviceRole::Console:
      return "console";
    case DeviceRole::Multimedia:
      return "multimedia";
    case DeviceRole::Communications:
      return "communications";
  }
  // Reached only by a value outside the three enumerators.
  return "";
}

vindle_core::Result<std::vector<EndpointEntry>> list_active_endpoints(AudioEndpoints& endpoints, DataFlow flow) {
  auto listed = endpoints.list_endpoints(flow);
  if (!listed) return listed.failure();
  std::vector<EndpointEntry> entries;
  for (Endpoint& endpoint : listed.value()) {
    // The strings can be moved out because the listing is local and not read again.
    if (endpoint.name) entries.push_back({std::move(endpoint.id), std::move(*endpoint.name)});
  }
  return entries;
}

std::optional<std::string> name_of(const std::vector<EndpointEntry>& entries, std::string_view id) {
  for (const EndpointEntry& entry : entries) {
    if (entry.id == id) return entry.name;
  }
  return std::nullopt;
}

std::optional<std::string> default_device_name(AudioEndpoints& endpoints, DataFlow flow) {
  const auto id = endpoints.default_endpoint(flow, DeviceRole::Console);
  if (!id) return std::nullopt;
  const auto entries = list_active_endpoints(endpoints, flow);
  // A failed listing reads the same as no default here; the error is dropped.
  if (!entries) return std::nullopt;
  return name_of(entries.value(), *id);
}

}  // namespace vindle::system_audio
