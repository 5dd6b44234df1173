#pragma once
// The properties the self-update's readers must keep for any input; each aborts when one breaks.

#include <string_view>

namespace vindle_fuzz {

// Any bytes as a feed body: a manifest, or one sentence saying why not.
void check_manifest_reader(std::string_view body);
// Any bytes as a public key, a signature and their Base64 text: read or refused, never accepted
// as a valid signature of anything.
void check_minisign_readers(std::string_view text);
// Any bytes as an update archive: nothing written outside the folder or beyond the limits.
void check_unpacker(std::string_view archive);

}  // namespace vindle_fuzz
