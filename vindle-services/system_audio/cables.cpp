/*
 * Finds the program's cables by joining what the system lists as separate playback and recording
 * endpoints. list_cables reads both flows, pairs endpoints with the same topology id, and takes
 * the cable's name from the playback endpoint's friendly name and its instance id from the
 * topology id. Going the other way, cable_device_name makes the device name from a wanted one. The
 * remaining functions look up cables and endpoints and compare instance ids, which come in a
 * Windows form and a sound server form. Nothing is kept between calls.
 */
#include "cables.hpp"

#include <algorithm>

#include "vindle_core/unicode_text.hpp"
#include "vindle_core/utf8.hpp"
#include "vindle_services/record_info.hpp"

namespace vindle::system_audio {

namespace {

// Takes one whole UTF-8 character. The dropped ones are single bytes, so longer sequences are
// kept.
bool dropped_from_device_name(std::string_view character) {
  return character.size() == 1 && std::string_view("\"()/\\").find(character[0]) != std::string_view::npos;
}

// Empty text does not count as digits, so a name that starts with "- " keeps it.
bool ascii_digits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The cable's name as its playback endpoint's friendly name tells it; none when it is not ours.
std::optional<std::string> cable_name_from(const std::string& friendly) {
  std::string text = friendly;
  // The device name stands in the last parentheses. "Speakers (2- Auravindle Music)" gives "2-
  // Auravindle Music", then the number goes and "Auravindle Music" is left, which gives the cable
  // name "Music".
  if (const auto open = friendly.rfind('('); open != std::string::npos) {
    std::string_view inside = std::string_view(friendly).substr(open + 1);
    while (inside.ends_with(')')) inside.remove_suffix(1);
    text = std::string(vindle_core::trim_white_space(inside));
  }
  if (const auto dash = text.find("- "); dash != std::string::npos && ascii_digits(std::string_view(text).substr(0, dash))) {
    text.erase(0, dash + 2);
  }
  if (text.starts_with(CABLE_NAME_PREFIX) && text.size() > CABLE_NAME_PREFIX.size()) {
    return text.substr(CABLE_NAME_PREFIX.size());
  }
  // The product word without a readable name after it still marks one of ours: "Speakers
  // (Auravindle)" gives "Cable".
  if (friendly.find(PRODUCT_WORD) != std::string::npos) return std::string(UNNAMED_CABLE);
  return std::nullopt;
}

bool is_cable_topology(std::string_view topology) {
  return topology.starts_with(SERVER_CABLE_PREFIX) || topology.find(CABLE_TOPOLOGY_MARK) != std::string_view::npos;
}

// ROOT\MEDIA\NNNN from a topology id holding root#media#nnnn#..., or the server's cable name as
// it stands.
std::string instance_from_topology(std::string_view topology) {
  if (topology.starts_with(SERVER_CABLE_PREFIX)) return std::string(topology);
  // The topology id must hold the mark, or substr throws; match_cable_endpoints checks that first.
  // From root#media#0001#wave the first three pieces are joined to root\media\0001 and then put in
  // upper case.
  std::string_view rest = topology.substr(topology.find(CABLE_TOPOLOGY_MARK));
  std::string joined;
  for (int piece = 0; piece < 3; ++piece) {
    const auto hash = rest.find('#');
    if (piece > 0) joined += '\\';
    joined += rest.substr(0, hash);
    if (hash == std::string_view::npos) break;
    rest.remove_prefix(hash + 1);
  }
  return vindle_core::upper_case(joined);
}

}  // namespace

std::vector<TopologyEndpoint> list_topology_endpoints(AudioEndpoints& endpoints, DataFlow flow) {
  std::vector<TopologyEndpoint> out;
  auto listed = endpoints.list_endpoints(flow);
  // A failed listing looks the same to callers as a system without endpoints.
  if (!listed) return out;
  for (Endpoint& endpoint : listed.value()) {
    if (endpoint.name) out.push_back({std::move(*endpoint.name), std::move(endpoint.topology)});
  }
  return out;
}

std::string cable_device_name(std::string_view name) {
  std::string kept;
  std::size_t count = 0;
  // The limit counts characters, not bytes, and dropped ones do not use it up. The prefix is added
  // after the cut, so the result can be longer than the limit. My "A/B" (x) becomes Auravindle My
  // AB x.
  for (std::size_t i = 0; i < name.size() && count < CABLE_NAME_LIMIT;) {
    const std::size_t length = vindle_core::utf8_sequence(name, i).length;
    const std::string_view character = name.substr(i, length);
    if (!dropped_from_device_name(character)) {
      kept += character;
      ++count;
    }
    i += length;
  }
  const std::string_view trimmed = vindle_core::trim_white_space(kept);
  if (trimmed.starts_with(CABLE_NAME_PREFIX)) return std::string(trimmed);
  return std::string(CABLE_NAME_PREFIX) + std::string(trimmed);
}

std::optional<Cable> match_cable_endpoints(const TopologyEndpoint& render, const std::vector<TopologyEndpoint>& captures) {
  if (!is_cable_topology(render.topology_id)) return std::nullopt;
  const auto capture = std::find_if(captures.begin(), captures.end(), [&](const TopologyEndpoint& candidate) {
    return candidate.topology_id == render.topology_id;
  });
  if (capture == captures.end()) return std::nullopt;
  auto name = cable_name_from(render.name);
  if (!name) return std::nullopt;
  return Cable{std::move(*name), render.name, capture->name, instance_from_topology(render.topology_id)};
}

std::vector<Cable> list_cables(AudioEndpoints& endpoints) {
  const auto renders = list_topology_endpoints(endpoints, DataFlow::Playback);
  const auto captures = list_topology_endpoints(endpoints, DataFlow::Recording);
  std::vector<Cable> cables;
  for (const TopologyEndpoint& render : renders) {
    if (auto cable = match_cable_endpoints(render, captures)) cables.push_back(std::move(*cable));
  }
  // Instance ids are compared as text, so numbers sort by value only while they have the same
  // number of digits.
  std::stable_sort(cables.begin(), cables.end(), [](const Cable& a, const Cable& b) { return a.instance < b.instance; });
  return cables;
}

std::optional<Cable> find_cable_by_name(const std::vector<Cable>& cables, std::string_view name) {
  const std::string prefixed = std::string(CABLE_NAME_PREFIX) + std::string(name);
  for (const Cable& cable : cables) {
    if (cable.name == name || cable.name == prefixed) return cable;
  }
  return std::nullopt;
}

// The comparison is case-sensitive and the key is not converted: root#media#0001 can match,
// ROOT\MEDIA\0001 does not match that path.
std::optional<TopologyEndpoint> find_endpoint_by_id(const std::vector<TopologyEndpoint>& endpoints, std::string_view key) {
  for (const TopologyEndpoint& endpoint : endpoints) {
    // A sound server's cable by its whole name: auravindle_cable_1000 is not auravindle_cable_10000.
    const bool found = key.starts_with(SERVER_CABLE_PREFIX) ? endpoint.topology_id == key
                                                            : endpoint.topology_id.find(key) != std::string::npos;
    if (found) return endpoint;
  }
  return std::nullopt;
}

vindle_core::Result<std::vector<Cable>> read_cables(const vindle_core::Json& value) {
  return vindle_core::read_as<std::vector<Cable>>(value);
}

bool ascii_case_equal(std::string_view a, std::string_view b) {
  const auto fold = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; };
  // The sizes are compared first, which keeps std::equal from reading past the end of b.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return fold(x) == fold(y); });
}

bool has_cable_instance_prefix(std::string_view instance) {
  return vindle_core::upper_case(instance).starts_with(CABLE_INSTANCE_PREFIX) ||
         vindle_core::lower_case(instance).starts_with(SERVER_CABLE_PREFIX);
}

namespace {

// The number of a cable's instance id in either form; none for another id.
std::optional<std::string> cable_number(std::string_view instance) {
  const std::string upper = vindle_core::upper_case(instance);
  if (upper.starts_with(CABLE_INSTANCE_PREFIX)) return upper.substr(CABLE_INSTANCE_PREFIX.size());
  const std::string lower = vindle_core::lower_case(instance);
  // Both forms give the number in upper case, so that the results can be compared directly.
  if (lower.starts_with(SERVER_CABLE_PREFIX)) return vindle_core::upper_case(lower.substr(SERVER_CABLE_PREFIX.size()));
  return std::nullopt;
}

}  // namespace

bool same_cable_instance(std::string_view a, std::string_view b) {
  if (ascii_case_equal(a, b)) return true;
  const auto number = cable_number(a);
  // ROOT\MEDIA\0001 and auravindle_cable_0001 both give 0001 and match. The numbers are compared
  // as text, so 1 is not 0001, and two bare prefixes without a number do not match here.
  return number && !number->empty() && number == cable_number(b);
}

}  // namespace vindle::system_audio
