// Engine and mix commands: restore and complete a session, list devices and cables, start and
// stop the engine, live graph changes, meters and status.

#include "commands.hpp"

#include "vindle_core/voicemeeter_conversion.hpp"

namespace vindle::commands {

Result<std::vector<std::string>> start(AppHandle& handle, App& app, Preset preset) {
  if (auto replaced = vindle_io::replace_graph(*app.shared, preset.graph); !replaced) return replaced.failure();
  // From here the mixer of a running engine renders the new graph, even if the rest fails.
  auto slot = app.engine.lock();
  if (!slot) return slot.failure();
  std::unique_ptr<RunningEngine>& engine = *slot.value();
  engine.reset();  // stops the old engine and joins its threads before the new one opens devices
  auto started = handle.platform().devices->start_engine(app.shared, preset);
  if (!started) return started.failure();
  std::vector<std::string> warnings = started.value()->warnings();
  engine = std::move(started).value();
  return warnings;
}

Result<void> stop(AppHandle&, App& app) {
  auto slot = app.engine.lock();
  if (!slot) return slot.failure();
  slot.value()->reset();
  return {};
}

vindle_io::Meters meters(AppHandle&, App& app) { return vindle_io::take_meters(*app.shared); }

Preset normalize(AppHandle&, Preset preset) { return preset; }

Result<JsonText> import_voicemeeter(AppHandle& handle, std::string xml) {
  auto lists = handle.platform().devices->list_devices();
  if (!lists) return lists.failure();
  auto converted = vindle_core::convert_voicemeeter(xml, lists.value().inputs, lists.value().outputs);
  if (!converted) return converted.failure();
  return json_pair(converted.value().preset, converted.value().notes);
}

Result<JsonText> auto_assign_cables(AppHandle& handle, Preset preset) {
  DeviceLayer& devices = *handle.platform().devices;
  std::vector<DevicePair> pairs;
  {
    auto lists = devices.list_devices();
    if (!lists) return lists.failure();
    pairs = devices.cable_pairs(lists.value());
  }
  const std::size_t assigned = devices.auto_assign(preset, pairs);
  return json_pair(preset, std::uint64_t{assigned});
}

Result<void> set_graph(AppHandle&, App& app, Graph graph) { return vindle_io::replace_graph(*app.shared, graph); }

Result<EngineStatus> status(AppHandle& handle, App& app) {
  auto slot = app.engine.lock();
  if (!slot) return slot.failure();
  const RunningEngine* engine = slot.value()->get();
  std::optional<std::string> local_ip = handle.platform().network->local_ipv4();
  std::string host_name = local_host_name();
  if (engine) return engine->status(std::move(local_ip), std::move(host_name));
  return vindle_io::engine_status(nullptr, std::move(local_ip), std::move(host_name), {});
}

Result<std::vector<DevicePair>> cables(AppHandle& handle) {
  DeviceLayer& devices = *handle.platform().devices;
  auto lists = devices.list_devices();
  if (!lists) return lists.failure();
  return devices.cable_pairs(lists.value());
}

Result<DeviceLists> devices(AppHandle& handle) { return handle.platform().devices->list_devices(); }

}  // namespace vindle::commands
