#pragma once
// What a scan keeps of the replies it hears: the rules shared by the real scan and the
// simulated one.

#include <string>
#include <string_view>
#include <vector>

#include "vindle_services/remote_network.hpp"

namespace vindle::discover {

// Adds the reply that came from sender to peers when it reads as a Peer of this program and
// sender has not answered before: ip becomes the sender's, the name is cut to 64 bytes.
void take_reply(std::string_view reply, const std::string& sender, std::vector<Peer>& peers);
// Leaves out the replies of this PC's own addresses.
void drop_own(std::vector<Peer>& peers, const std::vector<NetAdapter>& adapters);

}  // namespace vindle::discover
