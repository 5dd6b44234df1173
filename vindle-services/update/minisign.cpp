/*
 * Reads, checks and makes minisign keys and signatures with libsodium. An update package is
 * checked in layers: Base64 text gives the file text, its lines give the binary fields, two
 * Ed25519 signatures cover the data and the trusted comment, and only then is the version in that
 * comment compared with the announced one. The signer writes the same layouts that the readers
 * take apart, so a change to one side needs the same change on the other. libsodium must be
 * initialised before its cryptographic calls, which both the signer's constructors and the
 * verifier see to.
 */
#include "update/minisign.hpp"

#include <sodium.h>

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <vector>

#include <fmt/format.h>

#include "update/semver.hpp"
#include "vindle_core/utf8.hpp"

namespace vindle::update {

namespace {

using vindle_core::fail;
using vindle_core::Result;

constexpr std::string_view INVALID_ENCODING = "Invalid encoding in minisign data";
constexpr std::string_view UNTRUSTED_PREFIX = "untrusted comment: ";
constexpr std::string_view TRUSTED_PREFIX = "trusted comment: ";
constexpr std::size_t ALGORITHM_BYTES = 2;
constexpr std::size_t PREHASH_BYTES = crypto_generichash_BYTES_MAX;  // 64: BLAKE2b-512

int base64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  // Covers "=" as well; the decoder deals with valid padding before it asks for a value.
  return -1;
}

// Lines as the files hold them: split at "\n", a "\r" before it dropped, no final empty line.
std::vector<std::string_view> lines_of(std::string_view text) {
  // The lines are views into text, so the text must outlive them. "a\r\n\nb\n" gives "a", an empty
  // line and "b".
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// A Base64 line inside a minisign file, which must decode to exactly size bytes.
Result<std::string> decode_exactly(std::string_view line, std::size_t size) {
  auto bytes = decode_base64(line);
  // Bad Base64 and a wrong length give the same sentence. Callers rely on the exact size when they
  // cut the bytes into fields.
  if (!bytes || bytes.value().size() != size) return fail(std::string(INVALID_ENCODING));
  return bytes;
}

template <std::size_t N>
void copy_into(std::array<std::uint8_t, N>& out, std::string_view bytes) {
  // Takes the first N bytes and ignores the rest, which lets callers pass everything from a
  // field's start onwards. The view must hold at least N bytes, as nothing is checked here.
  std::copy_n(bytes.begin(), N, out.begin());
}

bool signature_holds(const std::array<std::uint8_t, SIGNATURE_BYTES>& signature, const std::uint8_t* message,
                     std::size_t length, const std::array<std::uint8_t, PUBLIC_KEY_BYTES>& key) {
  return crypto_sign_verify_detached(signature.data(), message, length, key.data()) == 0;
}

// Base64 and UTF-8 of a configured or announced file text, with the sentence for each.
Result<std::string> decoded_file_text(std::string_view base64, std::string_view not_text) {
  auto decoded = decode_base64(base64);
  if (!decoded) return decoded;
  // The sentence arrives as a parameter, so fmt cannot check it at compile time. It must hold
  // exactly one "{}" style field at most, which receives the Base64 text.
  if (!vindle_core::is_valid_utf8(decoded.value())) return fail(fmt::format(fmt::runtime(not_text), base64));
  return decoded;
}

// The "version:" field of a trusted comment's tab-separated fields, if it has one.
std::optional<std::string_view> signed_version(std::string_view comment) {
  // Goes from tab to tab and returns the first match: "timestamp:1\tversion:2.0.0" gives "2.0.0".
  // The result is a view into the comment.
  for (;;) {
    const std::size_t tab = comment.find('\t');
    const std::string_view field = comment.substr(0, tab);
    if (field.starts_with("version:")) return field.substr(std::string_view("version:").size());
    if (tab == std::string_view::npos) return std::nullopt;
    comment.remove_prefix(tab + 1);
  }
}

bool same_version(std::string_view a, std::string_view b) {
  auto first = parse_semver(a);
  auto second = parse_semver(b);
  // Compared as versions only if both sides parse; otherwise the texts must match byte for byte.
  if (first && second) return compare_semver(first.value(), second.value()) == 0;
  return a == b;
}

}  // namespace

std::string encode_base64(std::string_view bytes) {
  // The length macro counts the terminating NUL that libsodium writes: 3 bytes need 4 characters
  // and 1 more, so the string is made with 5.
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.pop_back();  // the terminating NUL
  return out;
}

namespace {

template <std::size_t N>
std::string raw(const std::array<std::uint8_t, N>& bytes) {
  return std::string(reinterpret_cast<const char*>(bytes.data()), N);
}

void start_sodium() {
  // Repeated calls are harmless, as sodium_init returns 1 when it has already run; only a negative
  // result is a failure.
  if (sodium_init() < 0) throw std::runtime_error("libsodium cannot start");
}

}  // namespace

MinisignSigner::MinisignSigner() {
  start_sodium();
  crypto_sign_keypair(public_key_.data(), secret_key_.data());
  randombytes_buf(key_id_.data(), key_id_.size());
}

// The same seed gives the same key pair each time, unlike the default constructor, which draws
// both the keys and the id at random.
MinisignSigner::MinisignSigner(const std::array<std::uint8_t, SEED_BYTES>& seed,
                               const std::array<std::uint8_t, KEY_ID_BYTES>& key_id)
    : key_id_(key_id) {
  start_sodium();
  crypto_sign_seed_keypair(public_key_.data(), secret_key_.data(), seed.data());
}

std::string MinisignSigner::public_key_file() const {
  // The encoded line holds the algorithm, the key id and the key with nothing between them, which
  // is the order read_minisign_key cuts them in.
  return "untrusted comment: minisign public key\n" + encode_base64("Ed" + raw(key_id_) + raw(public_key_)) + "\n";
}

std::string MinisignSigner::signature_file(std::string_view data, std::string_view algorithm,
                                           std::string_view trusted_comment,
                                           std::string_view untrusted_comment) const {
  std::string message(data);
  // "ED" signs the 64-byte hash instead of the data. Any other text signs the data itself and is
  // written to the file as given.
  if (algorithm == "ED") {
    std::array<std::uint8_t, crypto_generichash_BYTES_MAX> hash{};
    crypto_generichash(hash.data(), hash.size(), reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                       nullptr, 0);
    message = raw(hash);
  }
  const std::string signature = sign(message);
  // The second signature covers the first one followed by the trusted comment, which ties that
  // comment to this package. The untrusted comment is covered by neither.
  const std::string global = sign(signature + std::string(trusted_comment));
  return fmt::format("untrusted comment: {}\n{}\ntrusted comment: {}\n{}\n", untrusted_comment,
                     encode_base64(std::string(algorithm) + raw(key_id_) + signature), trusted_comment,
                     encode_base64(global));
}

std::string MinisignSigner::sign(std::string_view message) const {
  std::array<std::uint8_t, SIGNATURE_BYTES> signature{};
  crypto_sign_detached(signature.data(), nullptr, reinterpret_cast<const unsigned char*>(message.data()),
                       message.size(), secret_key_.data());
  return raw(signature);
}

// Strict decoding: no whitespace, no missing padding and no stray bits. Empty text gives an empty
// result. In "TWE=" the values 19, 22 and 4 and one padding make the group 0x4D6100, whose first
// two bytes are "Ma".
Result<std::string> decode_base64(std::string_view text) {
  if (text.size() % 4 != 0) return fail(fmt::format("Invalid input length {}: Base64 text comes in groups of 4", text.size()));
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t at = 0; at < text.size(); at += 4) {
    const bool last = at + 4 == text.size();
    std::uint32_t group = 0;
    int padding = 0;
    for (std::size_t i = 0; i < 4; ++i) {
      const char c = text[at + i];
      // "=" only at the end of the last group, at most twice.
      if (c == '=' && last && i >= 2 && (i == 3 || text[at + 3] == '=')) {
        ++padding;
        // Padding shifts in six zero bits, so the group is always 24 bits wide and the bytes sit
        // in the same places.
        group <<= 6;
        continue;
      }
      const int value = base64_value(c);
      if (value < 0 || padding > 0) {
        return fail(fmt::format("Invalid symbol {}, offset {}.", static_cast<unsigned>(static_cast<unsigned char>(c)), at + i));
      }
      group = group << 6 | static_cast<std::uint32_t>(value);
    }
    const char bytes[3] = {static_cast<char>(group >> 16), static_cast<char>(group >> 8), static_cast<char>(group)};
    // The bits the padding stands for must be zero, so that one text means one byte string.
    if ((padding == 1 && bytes[2] != 0) || (padding == 2 && bytes[1] != 0)) {
      // Names the last real symbol, just before the padding. "TWF=" leaves 0x40 in the dropped
      // byte and is refused with symbol 70 at offset 2.
      return fail(fmt::format("Invalid last symbol {}, offset {}.",
                              static_cast<unsigned>(static_cast<unsigned char>(text[at + 3 - padding])), at + 3 - padding));
    }
    out.append(bytes, static_cast<std::size_t>(3 - padding));
  }
  return out;
}

Result<MinisignKey> read_minisign_key(std::string_view text) {
  const auto lines = lines_of(text);
  // Lines after the second are ignored.
  if (lines.size() < 2 || !lines[0].starts_with(UNTRUSTED_PREFIX)) return fail(std::string(INVALID_ENCODING));
  auto bytes = decode_exactly(lines[1], ALGORITHM_BYTES + KEY_ID_BYTES + PUBLIC_KEY_BYTES);
  if (!bytes) return bytes.failure();
  const std::string_view raw = bytes.value();
  // Case matters: a key is marked "Ed" even when its signatures are of the prehashed "ED" kind.
  if (raw.substr(0, ALGORITHM_BYTES) != "Ed") return fail("Unexpected signature algorithm");
  MinisignKey key;
  copy_into(key.key_id, raw.substr(ALGORITHM_BYTES));
  copy_into(key.key, raw.substr(ALGORITHM_BYTES + KEY_ID_BYTES));
  return key;
}

Result<MinisignSignature> read_minisign_signature(std::string_view text) {
  const auto lines = lines_of(text);
  if (lines.size() < 4 || !lines[0].starts_with(UNTRUSTED_PREFIX) || !lines[2].starts_with(TRUSTED_PREFIX)) {
    return fail(std::string(INVALID_ENCODING));
  }
  auto bytes = decode_exactly(lines[1], ALGORITHM_BYTES + KEY_ID_BYTES + SIGNATURE_BYTES);
  if (!bytes) return bytes.failure();
  auto global = decode_exactly(lines[3], SIGNATURE_BYTES);
  if (!global) return global.failure();
  const std::string_view raw = bytes.value();
  const std::string_view algorithm = raw.substr(0, ALGORITHM_BYTES);
  if (algorithm != "Ed" && algorithm != "ED") return fail("This signature algorithm is not supported by this implementation");
  MinisignSignature signature;
  // Decides what verify_minisign checks the signature against: the hash of the data or the data
  // itself.
  signature.prehashed = algorithm == "ED";
  copy_into(signature.key_id, raw.substr(ALGORITHM_BYTES));
  copy_into(signature.signature, raw.substr(ALGORITHM_BYTES + KEY_ID_BYTES));
  // Kept without its prefix, because the global signature covers only the text after it.
  signature.trusted_comment = lines[2].substr(TRUSTED_PREFIX.size());
  copy_into(signature.global_signature, global.value());
  return signature;
}

Result<void> verify_minisign(const MinisignKey& key, const MinisignSignature& signature,
                             std::span<const std::uint8_t> data) {
  // Reported as a result here, while the signer's constructors throw for the same failure.
  if (sodium_init() < 0) return fail("libsodium cannot start");
  // The id only names a key and proves nothing; comparing it first gives a clearer sentence than a
  // failed verification would.
  if (signature.key_id != key.key_id) return fail("The signature was created with a different key than the one provided");
  bool valid = false;
  if (signature.prehashed) {
    std::array<std::uint8_t, PREHASH_BYTES> hash{};
    crypto_generichash(hash.data(), hash.size(), data.data(), data.size(), nullptr, 0);
    valid = signature_holds(signature.signature, hash.data(), hash.size(), key.key);
  } else {
    valid = signature_holds(signature.signature, data.data(), data.size(), key.key);
  }
  // Rebuilds the message the global signature was made over: the 64 signature bytes, then the
  // comment's bytes.
  std::vector<std::uint8_t> global_message(signature.signature.begin(), signature.signature.end());
  global_message.insert(global_message.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
  // Both signatures must hold. The second is not computed when the first fails, and either failure
  // gives the same sentence.
  valid = valid && signature_holds(signature.global_signature, global_message.data(), global_message.size(), key.key);
  if (!valid) return fail("The signature verification failed");
  return {};
}

Result<void> verify_package(std::span<const std::uint8_t> data, std::string_view pubkey_base64,
                            std::string_view signature_base64, std::string_view announced_version) {
  // Two layers of Base64 are involved: this one wraps the whole key file, and the file's second
  // line is Base64 again.
  auto key_text = decoded_file_text(pubkey_base64,
                                    "The public key {} could not be decoded: it must be the Base64 text of the minisign "
                                    "public-key file made with the signing key");
  if (!key_text) return key_text.failure();
  auto key = read_minisign_key(key_text.value());
  if (!key) return key.failure();
  auto signature_text = decoded_file_text(signature_base64,
                                          "The signature {} could not be decoded: it must be the Base64 text of the "
                                          "signature file made when the update package was built");
  if (!signature_text) return signature_text.failure();
  auto signature = read_minisign_signature(signature_text.value());
  if (!signature) return signature.failure();
  // The trusted comment is believed only once its own signature holds.
  if (auto verified = verify_minisign(key.value(), signature.value(), data); !verified) return verified;

  // Comes after the verification, so the comment read here is one the key holder signed. The view
  // points into the signature, which lives until the function returns.
  const auto bound = signed_version(signature.value().trusted_comment);
  // A comment without a version field names no release to compare, so the result rests on the
  // signatures alone.
  if (!bound) return {};
  const std::string_view signed_text = without_leading_v(*bound);
  const std::string_view announced = without_leading_v(announced_version);
  if (!same_version(signed_text, announced)) {
    return fail(fmt::format(
        "The update was signed for version {} but the update endpoint announced version {}. The endpoint response may "
        "have been tampered with to force installing a different release.",
        signed_text, announced));
  }
  return {};
}

}  // namespace vindle::update
