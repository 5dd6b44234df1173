#pragma once
// The discovery reply: this PC's Peer as JSON bytes, and the strict reading of another copy's
// reply.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "vindle_services/remote_network.hpp"

namespace vindle::discover {

inline constexpr std::string_view APP_NAME = "Auravindle";
inline constexpr std::size_t MAX_PEER_NAME_BYTES = 64;

// Compact, members in declaration order.
std::string peer_json(const Peer& peer);

// This PC's reply: its host name, no address, the default VBAN port and the program's version.
Peer this_pc(std::string host_name, std::string version);

// One JSON object (members by exact name, ip optional, others skipped, none twice) or the array
// of the five values in field order, followed by JSON white space only; none for anything else.
std::optional<Peer> read_peer(std::string_view bytes);

// The longest beginning of text of at most max bytes that ends on a character boundary.
std::string cut_on_character(std::string text, std::size_t max);

}  // namespace vindle::discover
