/*
 * Makes a chosen device the system default and later gives the user's own devices back. The link
 * between the two is a saved JSON file with device ids by flow and role: set_default_device fills
 * it before its first change, and restore_default_device uses its entry and then removes it.
 * hand_back_defaults restores too, but notes in the same file which of the program's devices were
 * the defaults, so that take_back_defaults can take them once more. Methods that change the file
 * load it afresh and write it whole, so a copy loaded before another method's change must not be
 * stored. The snapshot methods work apart from the file.
 */
#include "default_devices.hpp"

#include <algorithm>
#include <vector>

#include <fmt/format.h>

#include "cables.hpp"
#include "endpoints.hpp"
#include "vindle_core/json_read.hpp"
#include "vindle_core/json_write.hpp"

namespace vindle::system_audio {

using vindle_core::fail;
using vindle_core::Result;

namespace {

bool has_id(const std::vector<EndpointEntry>& entries, std::string_view id) { return name_of(entries, id).has_value(); }

// The program's own devices carry its name.
bool is_own_device(const std::vector<EndpointEntry>& entries, const std::optional<std::string>& id) {
  // No default, or one that is not among the active entries, does not count as the program's own.
  const auto name = id ? name_of(entries, *id) : std::nullopt;
  return name && name->find(PRODUCT_WORD) != std::string::npos;
}

constexpr std::array<DataFlow, 2> FLOWS{DataFlow::Playback, DataFlow::Recording};

// "{\n" + members at depth + "\n}" as a pretty printer writes an object; "{}" when empty.
template <class Map, class WriteValue>
void write_object(std::string& out, const Map& map, int depth, WriteValue&& write_value) {
  if (map.empty()) {
    out += "{}";
    return;
  }
  // At depth 0 the members are indented by two spaces; at depth 1 by four, with the closing brace
  // at two.
  const std::string indent(2 * (depth + 1), ' ');
  out += "{\n";
  bool first = true;
  for (const auto& [key, value] : map) {
    if (!first) out += ",\n";
    first = false;
    out += indent;
    vindle_core::write_json(out, key);
    out += ": ";
    write_value(out, value);
  }
  out += '\n';
  out.append(2 * depth, ' ');
  out += '}';
}

}  // namespace

std::string saved_defaults_text(const SavedDefaults& saved) {
  std::string out;
  write_object(out, saved, 0, [](std::string& text, const std::map<std::string, std::string>& roles) {
    write_object(text, roles, 1, [](std::string& inner, const std::string& id) { vindle_core::write_json(inner, id); });
  });
  return out;
}

// All or nothing: one flow that is not an object or one id that is not a string gives an empty
// result, so half-read defaults are not put back.
SavedDefaults parse_saved_defaults(std::string_view text) {
  auto parsed = vindle_core::parse_json(text);
  if (!parsed || !parsed.value().is_object()) return {};
  SavedDefaults saved;
  for (const auto& [flow, roles] : parsed.value().items()) {
    if (!roles.is_object()) return {};
    auto& out = saved[flow];
    for (const auto& [role, id] : roles.items()) {
      if (!id.is_string()) return {};
      out[role] = id.get<std::string>();
    }
  }
  return saved;
}

SavedDefaults DefaultDevices::load_saved_defaults() {
  const auto text = files_.read(SAVED_DEFAULTS_FILE);
  // A missing file and one that cannot be parsed both read as nothing remembered.
  return text ? parse_saved_defaults(*text) : SavedDefaults{};
}

Result<void> DefaultDevices::store_saved_defaults(const SavedDefaults& saved) {
  return files_.write(SAVED_DEFAULTS_FILE, saved_defaults_text(saved));
}

Result<void> DefaultDevices::set_default_device(DataFlow flow, const std::string& name) {
  auto entries = list_active_endpoints(endpoints_, flow);
  if (!entries) return entries.failure();
  const auto target = std::find_if(entries.value().begin(), entries.value().end(),
                                   [&](const EndpointEntry& entry) { return entry.name == name; });
  // An unknown name fails here, before anything is remembered or changed.
  if (target == entries.value().end()) return fail(fmt::format("no sound device named {}", name));

  SavedDefaults saved = load_saved_defaults();
  const std::string key(flow_name(flow));
  // Remembered once: later changes keep the defaults from before the first one.
  if (!saved.contains(key)) {
    std::map<std::string, std::string> roles;
    for (DeviceRole role : DEVICE_ROLES) {
      const auto id = endpoints_.default_endpoint(flow, role);
      const auto current = id ? name_of(entries.value(), *id) : std::nullopt;
      // The program's own devices carry its name; they are never remembered as the user's.
      if (current && current->find(PRODUCT_WORD) == std::string::npos) roles[std::string(role_name(role))] = *id;
    }
    // With no role worth remembering nothing is stored, so a later call can still remember the
    // user's devices.
    if (!roles.empty()) {
      saved[key] = std::move(roles);
      // The old defaults are on file before the first one changes; if they cannot be stored, the
      // call ends with the defaults as they were.
      if (auto stored = store_saved_defaults(saved); !stored) return stored;
    }
  }

  auto setter = endpoints_.open_default_setter();
  if (!setter) {
    return fail(fmt::format("{} ({})",
                            in_words_of(system_, "this Windows version does not allow changing the default device",
                                        "the sound server does not allow changing the default device"),
                            setter.error()));
  }
  for (DeviceRole role : DEVICE_ROLES) {
    // The first role that fails ends the call. Roles set before it stay changed, and the
    // remembered defaults are still there for restore_default_device.
    if (auto set = setter.value()->set_default(flow, target->id, role); !set) return set;
  }
  return {};
}

// Puts back the remembered device for each role that the program's own device still holds. If A
// was remembered for two roles and the user has since chosen B for one of them, that one stays B
// and the other goes back to A. Having nothing remembered is a success.
Result<void> DefaultDevices::restore_default_device(DataFlow flow) {
  SavedDefaults saved = load_saved_defaults();
  const auto member = saved.find(std::string(flow_name(flow)));
  if (member == saved.end()) return {};
  auto entries = list_active_endpoints(endpoints_, flow);
  if (!entries) return entries.failure();
  auto setter = endpoints_.open_default_setter();
  if (!setter) return setter.failure();
  for (DeviceRole role : DEVICE_ROLES) {
    const auto id = member->second.find(std::string(role_name(role)));
    // A remembered device that is gone is skipped.
    if (id == member->second.end() || !has_id(entries.value(), id->second)) continue;
    // A default the user chose after the program took it over is theirs: it stays.
    if (!is_own_device(entries.value(), endpoints_.default_endpoint(flow, role))) continue;
    // The remembered defaults stay until they were all put back.
    if (auto set = setter.value()->set_default(flow, id->second, role); !set) return set;
  }
  // Reached when no role failed. The whole flow is forgotten, with the roles that were skipped.
  saved.erase(member);
  return store_saved_defaults(saved);
}

HandedBack DefaultDevices::hand_back_defaults() {
  HandedBack back;
  std::map<std::string, std::string> held;
  for (DataFlow flow : FLOWS) {
    auto entries = list_active_endpoints(endpoints_, flow);
    if (!entries) continue;
    const auto own = endpoints_.default_endpoint(flow, DeviceRole::Console);
    // The console role stands for the whole flow here. The restore runs only if the program's
    // device holds that role, and a flow that fails is left out of the result.
    if (!is_own_device(entries.value(), own) || !restore_default_device(flow)) continue;
    const auto now = endpoints_.default_endpoint(flow, DeviceRole::Console);
    // Nothing remembered could be put back (unplugged, or never remembered): it stays as it is.
    if (!now || *now == *own) continue;
    // With the cable C as default and H remembered, the restore makes H the default: C is noted to
    // be taken again, and the name of H is reported.
    held[std::string(flow_name(flow))] = *own;
    (flow == DataFlow::Playback ? back.playback : back.recording) = name_of(entries.value(), *now);
  }
  if (!held.empty()) {
    // Loaded only now because restore_default_device has rewritten the file; an older copy would
    // bring back the entries it removed.
    SavedDefaults saved = load_saved_defaults();
    saved[std::string(HANDED_BACK_MEMBER)] = std::move(held);
    // Not noted, the defaults are simply not taken again: the user has their devices back.
    (void)store_saved_defaults(saved);
  }
  return back;
}

bool DefaultDevices::take_back_defaults() {
  SavedDefaults saved = load_saved_defaults();
  const auto member = saved.find(std::string(HANDED_BACK_MEMBER));
  if (member == saved.end()) return false;
  // A copy, because the erase below destroys the member.
  const std::map<std::string, std::string> held = member->second;
  saved.erase(member);
  // Taken once only, whatever comes of it: a device that cannot be taken now is not tried again.
  if (!store_saved_defaults(saved)) return false;
  bool taken = false;
  for (DataFlow flow : FLOWS) {
    const auto id = held.find(std::string(flow_name(flow)));
    if (id == held.end()) continue;
    auto entries = list_active_endpoints(endpoints_, flow);
    const auto name = entries ? name_of(entries.value(), id->second) : std::nullopt;
    // Going through set_default_device remembers the user's devices again, since the restore at
    // the hand-back removed that entry. It takes a name, so the noted id is first looked up among
    // the active endpoints. One flow taken is enough for true.
    if (name && set_default_device(flow, *name)) taken = true;
  }
  return taken;
}

int DefaultDevices::restore_saved_defaults() {
  // Both restores run before their results are joined, so a failure in playback does not keep
  // recording from being restored.
  const bool playback = restore_default_device(DataFlow::Playback).ok();
  const bool recording = restore_default_device(DataFlow::Recording).ok();
  // The user's devices stay the defaults: what a quit noted to take again is forgotten too.
  SavedDefaults saved = load_saved_defaults();
  const bool noted = saved.erase(std::string(HANDED_BACK_MEMBER)) > 0;
  // The file is written again only if there was a note to remove.
  const bool forgotten = !noted || store_saved_defaults(saved).ok();
  return playback && recording && forgotten ? 0 : 1;
}

DefaultStatus DefaultDevices::read_default_status() {
  const SavedDefaults saved = load_saved_defaults();
  DefaultStatus status;
  status.playback = default_device_name(endpoints_, DataFlow::Playback);
  status.recording = default_device_name(endpoints_, DataFlow::Recording);
  status.saved_playback = saved.contains("playback");
  status.saved_recording = saved.contains("recording");
  return status;
}

std::string DefaultDevices::defaults_report() {
  // The endpoints of both flows go into one list for the lookups below. A flow that cannot be
  // listed adds nothing, and its defaults show as "(none)".
  std::vector<EndpointEntry> gathered;
  for (DataFlow flow : {DataFlow::Playback, DataFlow::Recording}) {
    if (auto entries = list_active_endpoints(endpoints_, flow)) {
      gathered.insert(gathered.end(), entries.value().begin(), entries.value().end());
    }
  }
  std::string report;
  for (const FlowRole& pair : FLOW_ROLES) {
    const auto id = endpoints_.default_endpoint(pair.flow, pair.role);
    const auto name = id ? name_of(gathered, *id) : std::nullopt;
    report += fmt::format("{} {}: {}\n", flow_name(pair.flow), role_name(pair.role), name.value_or("(none)"));
  }
  return report;
}

DefaultSnapshot DefaultDevices::snapshot_default_ids() {
  DefaultSnapshot snapshot;
  for (std::size_t i = 0; i < FLOW_ROLES.size(); ++i) {
    // A position in the snapshot stands for the same position in FLOW_ROLES, and
    // restore_default_ids relies on that.
    snapshot[i] = endpoints_.default_endpoint(FLOW_ROLES[i].flow, FLOW_ROLES[i].role);
  }
  return snapshot;
}

Result<void> DefaultDevices::restore_default_ids(const DefaultSnapshot& snapshot) {
  const DefaultSnapshot now = snapshot_default_ids();
  std::vector<std::size_t> moved;
  for (std::size_t i = 0; i < snapshot.size(); ++i) {
    // Positions that had no default before are left alone. If the snapshot holds A and none, and
    // both are C now, only the first is put back.
    if (snapshot[i] && now[i] != snapshot[i]) moved.push_back(i);
  }
  if (moved.empty()) return {};
  auto setter = endpoints_.open_default_setter();
  // This is the one failure that is reported; what happens to the single positions below is not.
  if (!setter) return setter.failure();
  for (std::size_t i : moved) {
    // Best effort: each position is tried whatever became of the others.
    (void)setter.value()->set_default(FLOW_ROLES[i].flow, *snapshot[i], FLOW_ROLES[i].role);
  }
  return {};
}

}  // namespace vindle::system_audio
