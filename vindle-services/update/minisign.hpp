#pragma once
// minisign public keys and signatures on libsodium: Ed25519 over the bytes ("Ed") or over
// their BLAKE2b-512 hash ("ED"), the trusted comment under its own global signature, and the
// version a trusted comment binds the package to.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "vindle_core/result.hpp"

namespace vindle::update {

inline constexpr std::size_t KEY_ID_BYTES = 8;
inline constexpr std::size_t PUBLIC_KEY_BYTES = 32;
inline constexpr std::size_t SIGNATURE_BYTES = 64;

struct MinisignKey {
  std::array<std::uint8_t, KEY_ID_BYTES> key_id{};
  std::array<std::uint8_t, PUBLIC_KEY_BYTES> key{};
};

struct MinisignSignature {
  bool prehashed = false;  // "ED": the signature covers the BLAKE2b-512 hash of the data
  std::array<std::uint8_t, KEY_ID_BYTES> key_id{};
  std::array<std::uint8_t, SIGNATURE_BYTES> signature{};
  std::string trusted_comment;
  std::array<std::uint8_t, SIGNATURE_BYTES> global_signature{};  // over signature ‖ trusted comment
};

// Standard Base64 with padding; the failure names the first byte that is wrong.
vindle_core::Result<std::string> decode_base64(std::string_view text);
// The same alphabet, with padding, as the key and signature files carry it.
std::string encode_base64(std::string_view bytes);

// Writes minisign public-key and signature files for one key pair. The program itself only
// verifies; the simulated release feed publishes with it, and tests sign their packages.
class MinisignSigner {
 public:
  static constexpr std::size_t SEED_BYTES = 32;
  // A new random key pair and key id.
  MinisignSigner();
  // The key pair of a seed, the same in every process that uses that seed.
  MinisignSigner(const std::array<std::uint8_t, SEED_BYTES>& seed, const std::array<std::uint8_t, KEY_ID_BYTES>& key_id);

  std::string public_key_file() const;
  // "ED" signs the BLAKE2b-512 hash of data, "Ed" the bytes themselves; any other algorithm
  // name is written as it stands, so that a reader's refusal can be seen.
  std::string signature_file(std::string_view data, std::string_view algorithm, std::string_view trusted_comment,
                             std::string_view untrusted_comment) const;

 private:
  std::string sign(std::string_view message) const;

  std::array<std::uint8_t, KEY_ID_BYTES> key_id_{};
  std::array<std::uint8_t, PUBLIC_KEY_BYTES> public_key_{};
  std::array<std::uint8_t, 2 * PUBLIC_KEY_BYTES> secret_key_{};
};

// The text of a public-key file: an untrusted comment line, then the key line.
vindle_core::Result<MinisignKey> read_minisign_key(std::string_view text);
// The text of a signature file: untrusted comment, signature, trusted comment, global signature.
vindle_core::Result<MinisignSignature> read_minisign_signature(std::string_view text);

// The signature's key id must be the key's; both the data's and the trusted comment's
// signatures must verify.
vindle_core::Result<void> verify_minisign(const MinisignKey& key, const MinisignSignature& signature,
                                          std::span<const std::uint8_t> data);

// The whole check of a downloaded package: the configured key and the release's signature
// (both Base64 of their files) decoded and read, the data verified, then the version the
// trusted comment names (if any) compared with the announced one.
vindle_core::Result<void> verify_package(std::span<const std::uint8_t> data, std::string_view pubkey_base64,
                                         std::string_view signature_base64, std::string_view announced_version);

}  // namespace vindle::update
