#pragma once
// The content-security-policy hash of a script: 'sha256-<Base64 of SHA-256>', computed over the
// text with every CR LF line break taken as LF, so the file's line-break style doesn't matter.

#include <sodium.h>

#include <string>
#include <string_view>

namespace vindle::frontend {

inline std::string script_hash(std::string_view text) {
  std::string normalized;
  normalized.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    normalized += text[i];
  }
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(normalized.data()), normalized.size());
  char base64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(base64, sizeof base64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
  return "'sha256-" + std::string(base64) + "'";
}

}  // namespace vindle::frontend
