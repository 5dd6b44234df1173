/*
 * Filters the replies of a scan: take_reply lists a sender's first acceptable reply under the
 * address it came from, and drop_own later compares those addresses with this PC's adapters.
 */
#include "discover/replies.hpp"

#include <algorithm>

#include "discover/peer_json.hpp"

namespace vindle::discover {

void take_reply(std::string_view reply, const std::string& sender, std::vector<Peer>& peers) {
  std::optional<Peer> peer = read_peer(reply);
  if (!peer || peer->app != APP_NAME) return;
  if (std::any_of(peers.begin(), peers.end(), [&](const Peer& seen) { return seen.ip == sender; })) return;
  // Replaces whatever address the reply claimed; the duplicate check above and drop_own both rely
  // on it.
  peer->ip = sender;
  peer->name = cut_on_character(std::move(peer->name), MAX_PEER_NAME_BYTES);
  peers.push_back(std::move(*peer));
}

void drop_own(std::vector<Peer>& peers, const std::vector<NetAdapter>& adapters) {
  std::erase_if(peers, [&](const Peer& peer) {
    return std::any_of(adapters.begin(), adapters.end(), [&](const NetAdapter& own) { return own.ip == peer.ip; });
  });
}

}  // namespace vindle::discover
