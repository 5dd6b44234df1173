/*
 * Runs arbitrary input through the update's manifest, minisign and zip readers and aborts when a
 * result breaks a property. Each refusal must carry a sentence, and accepted values are tested
 * further by reading them back, by verifying against an unrelated key or by counting what was
 * unpacked. The unpacker works on a NowhereSystem, which itself aborts on a path outside its
 * folder, so nothing reaches the disk.
 */
#include "update_checks.hpp"

#include <sodium.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "nowhere_system.hpp"
#include "update/manifest.hpp"
#include "update/minisign.hpp"
#include "update/zip_unpack.hpp"

namespace vindle_fuzz {

namespace {

using namespace vindle::update;

// 1 << 20 is 1048576 bytes; both limits are passed to unpack_zip, and the byte limit is compared
// with the sink's count afterwards.
constexpr std::uint64_t FUZZ_UNPACK_BYTES = 1 << 20;
constexpr std::size_t FUZZ_UNPACK_ENTRIES = 64;

[[noreturn]] void update_reader_broken(const char* what, std::string_view detail) {
  std::fprintf(stderr, "update reader property broken: %s: %.*s\n", what, static_cast<int>(detail.size()), detail.data());
  std::abort();
}

void check_sentence(const std::string& sentence) {
  if (sentence.empty()) update_reader_broken("empty failure sentence", sentence);
}

std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace

void check_manifest_reader(std::string_view body) {
  auto json = parse_feed_json(body);
  if (!json) return check_sentence(json.error());
  auto manifest = read_manifest(json.value());
  if (!manifest) return check_sentence(manifest.error());
  const ReleaseManifest& read = manifest.value();
  const std::string version = semver_text(read.version);
  auto again = parse_semver(version);
  // Comparing the texts as well catches a difference that the version order alone would treat as
  // equal.
  if (!again || compare_semver(again.value(), read.version) != 0 || semver_text(again.value()) != version) {
    update_reader_broken("the version's text does not read back as the same version", version);
  }
  if (read.pub_date && date_text(*read.pub_date).size() != 10) update_reader_broken("a date text of the wrong length", date_text(*read.pub_date));
  if (!read.platforms && (!read.url || !read.signature)) update_reader_broken("no package without platform entries", body);
  // Runs the selection against a fixed version 0.1.1 and one platform; only a failure is checked,
  // for its sentence.
  auto release = newer_release(read, SemVer{0, 1, 1, {}, {}}, {"linux-x86_64"});
  if (!release) check_sentence(release.error());
}

void check_minisign_readers(std::string_view text) {
  // For instance, "QQ==" and "QR==" differ only in spare bits and would both give the byte 0x41,
  // but the encoder writes only "QQ==", so the second must be refused.
  if (auto decoded = decode_base64(text)) {
    // One text for one byte string: what decodes must be exactly what the encoder writes.
    if (encode_base64(decoded.value()) != text) update_reader_broken("Base64 that is not the canonical text of its bytes", text);
  } else {
    check_sentence(decoded.error());
  }
  if (auto key = read_minisign_key(text); !key) check_sentence(key.error());
  auto signature = read_minisign_signature(text);
  if (!signature) return check_sentence(signature.error());
  // A key made here has never signed anything: no input may verify against it.
  static const MinisignKey key = [] {
    MinisignKey made;
    std::array<std::uint8_t, crypto_sign_SECRETKEYBYTES> secret{};
    // sodium_init gives 1 when the library is already set up, so only a negative result is a
    // failure.
    if (sodium_init() < 0) std::abort();
    crypto_sign_keypair(made.key.data(), secret.data());
    return made;
  }();
  // Takes over the signature's key id, so that a differing id cannot be the reason for the
  // refusal.
  MinisignKey same_id = key;
  same_id.key_id = signature.value().key_id;
  if (verify_minisign(same_id, signature.value(), bytes_of(text))) update_reader_broken("a signature verified with a key that never signed", text);
}

void check_unpacker(std::string_view archive) {
  NowhereSystem system;
  // The answer is not used; the call only has to survive any bytes.
  entry_with_nul_in_name(bytes_of(archive));
  auto files = unpack_zip(bytes_of(archive), system.folder, system, UnpackLimits{FUZZ_UNPACK_ENTRIES, FUZZ_UNPACK_BYTES});
  if (!files) return check_sentence(files.error());
  if (system.written > FUZZ_UNPACK_BYTES) update_reader_broken("more written than the limit", archive);
  // Each name reported as unpacked must also pass the name rule on its own, besides the path check
  // in NowhereSystem.
  for (const std::string& name : files.value()) {
    if (!safe_entry_name(name)) update_reader_broken("an unsafe name unpacked", name);
  }
}

}  // namespace vindle_fuzz
