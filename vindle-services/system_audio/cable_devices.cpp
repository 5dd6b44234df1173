// The cable devices as the helper makes them: created with their friendly name, waited for
// until both endpoints show, renamed and removed; new devices must not keep the defaults.

#include <fmt/format.h>

#include "cable_system.hpp"
#include "vindle_core/unicode_text.hpp"

namespace vindle::system_audio {

using vindle_core::fail;
using vindle_core::Result;

Result<Cable> CableSystem::wait_for_cable_endpoints(const std::string& instance, const std::string& name) {
  std::string key = instance;
  std::replace(key.begin(), key.end(), '\\', '#');
  key = vindle_core::lower_case(key);
  const std::string wanted = cable_device_name(name);
  std::optional<std::pair<std::string, std::string>> seen;
  for (int attempt = 0; attempt < ENDPOINT_ATTEMPTS; ++attempt) {
    const auto render = find_endpoint_by_id(list_topology_endpoints(s_.endpoints, DataFlow::Playback), key);
    const auto capture = find_endpoint_by_id(list_topology_endpoints(s_.endpoints, DataFlow::Recording), key);
    if (render && capture) {
      seen.emplace(render->name, capture->name);
      const bool named = render->name.find(wanted) != std::string::npos && capture->name.find(wanted) != std::string::npos;
      if (attempt >= ANY_PAIR_FROM_ATTEMPT || named) break;
    }
    s_.sleeper.sleep(ENDPOINT_PAUSE);
  }
  if (!seen) return fail("the cable was created but its speaker and microphone did not appear");
  return Cable{name, seen->first, seen->second, instance};
}

Result<Cable> CableSystem::create_cable_device(const std::string& name) {
  const DeviceCreation created = s_.devices.create_device(cable_device_name(name));
  if (!created.ok()) {
    if (created.driver_refused) {
      return fail(fmt::format("the Auravindle cable driver is not installed or not allowed ({})", created.error));
    }
    return fail(created.error);
  }
  return wait_for_cable_endpoints(created.instance, name);
}

Result<std::vector<Cable>> CableSystem::create_cable_devices(const std::vector<std::string>& names) {
  if (names.empty()) return std::vector<Cable>{};
  const DefaultSnapshot before = s_.defaults.snapshot_default_ids();
  std::vector<Cable> cables;
  std::optional<std::string> error;
  for (const std::string& name : names) {
    auto cable = create_cable_device(name);
    if (!cable) {
      error = cable.error();
      break;
    }
    cables.push_back(std::move(cable).value());
  }
  s_.sleeper.sleep(SETTLE_PAUSE);
  (void)s_.defaults.restore_default_ids(before);  // a default that cannot be put back stays moved
  if (error) return fail(*error);
  return cables;
}

namespace {

// The instance id is the system's own name for a device: on Linux it is ours, and means nothing
// to the user.
vindle_core::Failure not_a_cable(HostSystem system, const std::string& instance, const char* on_linux) {
  if (system == HostSystem::Linux) return fail(on_linux);
  return fail(fmt::format("{} is not an Auravindle cable", instance));
}

}  // namespace

Result<void> CableSystem::remove_cable_device(const std::string& instance) {
  if (!has_cable_instance_prefix(instance)) return not_a_cable(s_.system, instance, "that is not one of Auravindle's cables");
  return s_.devices.remove_device(instance);
}

Result<Cable> CableSystem::rename_cable_device(const std::string& instance, const std::string& name) {
  const auto cables = list_cables();
  const auto listed = std::find_if(cables.begin(), cables.end(),
                                   [&](const Cable& cable) { return same_cable_instance(cable.instance, instance); });
  if (!has_cable_instance_prefix(instance)) return not_a_cable(s_.system, instance, "that is not one of Auravindle's cables");
  if (listed == cables.end()) return not_a_cable(s_.system, instance, "that cable is no longer on the sound server");
  if (auto named = s_.devices.set_device_name(instance, cable_device_name(name)); !named) return named.failure();
  // Waited for under the id the system lists it by now, whichever form the caller kept.
  const bool as_given = ascii_case_equal(listed->instance, instance);
  return wait_for_cable_endpoints(as_given ? instance : listed->instance, name);
}

}  // namespace vindle::system_audio
