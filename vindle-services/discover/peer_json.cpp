/*
 * Writes a Peer as the JSON bytes of a discovery reply and reads such bytes back, refusing
 * whatever deviates from the two accepted shapes. read_peer parses once while a callback watches
 * for repeated names, then hands the value to the object or the array reader. Both build on
 * read_text and read_port and give up at the first value of the wrong kind, so a half-filled Peer
 * never gets out.
 */
#include "discover/peer_json.hpp"

#include <algorithm>
#include <vector>

#include "vindle_core/json_write.hpp"
#include "vindle_core/preset.hpp"
#include "vindle_services/record_info.hpp"

namespace vindle::discover {

namespace {

using vindle_core::Json;

bool read_text(const Json& value, std::string& out) {
  if (!value.is_string()) return false;
  out = value.get<std::string>();
  return true;
}

// Leaves out untouched unless the value fits: 65535 is taken, while 65536, -1 and "6980" as a
// string are refused.
bool read_port(const Json& value, std::uint16_t& out) {
  // Only integers: 6980.0 is a float to the parser and does not count.
  if (value.is_number_unsigned() && value.get<std::uint64_t>() <= 65535) {
    out = static_cast<std::uint16_t>(value.get<std::uint64_t>());
    return true;
  }
  if (value.is_number_integer() && value.get<std::int64_t>() == 0) {  // "-0"
    out = 0;
    return true;
  }
  return false;
}

std::optional<Peer> peer_of_object(const Json& object) {
  Peer peer;
  // Null stands for a missing member; the pointers lead into object and hold only as long as it
  // does.
  const auto member = [&](const char* name) -> const Json* {
    const auto found = object.find(name);
    return found == object.end() ? nullptr : &*found;
  };
  const Json* app = member("app");
  const Json* name = member("name");
  const Json* port = member("vban_port");
  const Json* version = member("version");
  if (!app || !name || !port || !version) return std::nullopt;
  if (!read_text(*app, peer.app) || !read_text(*name, peer.name) || !read_port(*port, peer.vban_port) ||
      !read_text(*version, peer.version)) {
    return std::nullopt;
  }
  // A missing ip is fine, but one that is present and not a string refuses the whole reply.
  if (const Json* ip = member("ip"); ip && !read_text(*ip, peer.ip)) return std::nullopt;
  return peer;
}

std::optional<Peer> peer_of_array(const Json& array) {
  // Checked before indexing, because reading past the end of a const array is undefined.
  if (array.size() != 5) return std::nullopt;
  Peer peer;
  if (!read_text(array[0], peer.app) || !read_text(array[1], peer.name) || !read_text(array[2], peer.ip) ||
      !read_port(array[3], peer.vban_port) || !read_text(array[4], peer.version)) {
    return std::nullopt;
  }
  return peer;
}

}  // namespace

std::string peer_json(const Peer& peer) {
  std::string out;
  vindle_core::write_json(out, peer);
  return out;
}

Peer this_pc(std::string host_name, std::string version) {
  return Peer{std::string(APP_NAME), std::move(host_name), "", vindle_core::VBAN_DEFAULT_PORT, std::move(version)};
}

std::optional<Peer> read_peer(std::string_view bytes) {
  // The value keeps only the last of two equal member names, so a repeat is caught while parsing.
  bool repeated = false;
  std::vector<std::string> seen;  // names of the top-level members met so far
  // Depth 1 is a member name of the outermost object, so repeats inside nested values do not
  // count. Returning true keeps every value in the parsed result.
  const Json::parser_callback_t watch = [&](int depth, Json::parse_event_t event, Json& parsed) {
    if (event == Json::parse_event_t::key && depth == 1) {
      const std::string& key = parsed.get_ref<const std::string&>();
      repeated = repeated || std::find(seen.begin(), seen.end(), key) != seen.end();
      seen.push_back(key);
    }
    return true;
  };
  auto parsed = vindle_core::parse_json(bytes, watch);
  if (!parsed) return std::nullopt;
  const Json& value = parsed.value();
  std::optional<Peer> peer;
  if (value.is_object()) {
    peer = peer_of_object(value);
  } else if (value.is_array()) {
    peer = peer_of_array(value);
  }
  // Applies to skipped members too: an otherwise good object with "x" twice is refused.
  if (repeated) return std::nullopt;
  return peer;
}

// Since text is longer than max here, text[max] exists. With "aé" (61 C3 A9) and max 2, text[2] is
// a continuation byte, so end steps back to 1 and "a" remains.
std::string cut_on_character(std::string text, std::size_t max) {
  if (text.size() <= max) return text;
  std::size_t end = max;
  // Step back over continuation bytes (10xxxxxx) to the start of the character that spans the mark.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  text.resize(end);
  return text;
}

}  // namespace vindle::discover
