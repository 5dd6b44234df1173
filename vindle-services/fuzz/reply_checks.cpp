#include "reply_checks.hpp"

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "discover/peer_json.hpp"
#include "discover/replies.hpp"
#include "pcs/pc_reply.hpp"
#include "vindle_core/utf8.hpp"

namespace vindle_fuzz {

namespace {

[[noreturn]] void reply_reader_broken(const char* what) {
  std::fprintf(stderr, "reply reader property broken: %s\n", what);
  std::abort();
}

bool same(const vindle::Peer& a, const vindle::Peer& b) {
  return a.app == b.app && a.name == b.name && a.ip == b.ip && a.vban_port == b.vban_port && a.version == b.version;
}

}  // namespace

void check_peer_reader(std::string_view datagram) {
  using namespace vindle::discover;
  const auto peer = read_peer(datagram);
  if (peer) {
    // What was read writes out and reads back as the same Peer.
    const auto again = read_peer(peer_json(*peer));
    if (!again || !same(*again, *peer)) reply_reader_broken("a Peer does not read back as itself");
  }
  std::vector<vindle::Peer> peers;
  take_reply(datagram, "10.0.0.7", peers);
  take_reply(datagram, "10.0.0.7", peers);
  if (peers.size() > 1) reply_reader_broken("one address listed twice");
  if (peers.size() == 1) {
    const vindle::Peer& listed = peers.front();
    if (listed.app != APP_NAME) reply_reader_broken("another app listed");
    if (listed.ip != "10.0.0.7") reply_reader_broken("the listed address is not the sender's");
    if (listed.name.size() > MAX_PEER_NAME_BYTES) reply_reader_broken("name longer than 64 bytes");
    if (!vindle_core::is_valid_utf8(listed.name)) reply_reader_broken("name cut inside a character");
  }
}

void check_pc_reply(std::string_view reply) {
  const auto result = vindle::pcs::read_pc_reply(reply);
  if (result) {
    (void)result.value().dump();  // nothing in the value is too deep or unwritable
    return;
  }
  // An error may be empty: the other PC's own error member, passed on as it is.
  const std::string& error = result.error();
  if (!vindle_core::is_valid_utf8(error)) reply_reader_broken("an error that is not UTF-8");
  if (error.size() > 4 * vindle::pcs::MAX_ERROR_CHARACTERS) reply_reader_broken("an error over 200 characters");
}

}  // namespace vindle_fuzz
