#pragma once
// The properties the readers of other PCs' replies must keep for any bytes; abort when one
// breaks: the discovery reply (a Peer) and the whole reply of another PC's phone remote.

#include <string_view>

namespace vindle_fuzz {

void check_peer_reader(std::string_view datagram);
void check_pc_reply(std::string_view reply);

}  // namespace vindle_fuzz
