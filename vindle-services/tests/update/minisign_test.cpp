// The package signature check: minisign files from key pairs made in the test (libsodium) and
// from Debian's minisign tool; no private key is kept anywhere.

#include <regex>

#include <gtest/gtest.h>

#include "update/minisign.hpp"
#include "vindle_testing/update_fixtures.hpp"

using namespace vindle_test;
using vindle::update::decode_base64;
using vindle::update::encode_base64;
using vindle::update::verify_package;

namespace {

// Signs a small shell script with key pairs made on the spot, alters the package, the key file or
// the signature file, and compares the sentence verify_package returns with the expected one.
// Signature files are handled as text: the helpers pick out a line, decode it, change its bytes
// and join the file again. verify_package takes the key and the signature as Base64 of the whole
// file, so an altered file is encoded once more before it is passed on. The second test does the
// same with files written by the minisign program, which shows that the format is not just what
// the fixtures make of it.
const std::string PACKAGE = "#!/bin/sh\necho installing\n";

// Success becomes the string "ok", so accepted and refused inputs can share one table and one
// comparison. The default version is the one the second test signs for when it gives a version at
// all.
std::string verdict(std::string_view data, const std::string& pubkey, const std::string& signature,
                    std::string_view announced = "0.2.0") {
  auto verified = verify_package(bytes_of(data), pubkey, signature, announced);
  return verified ? "ok" : verified.error();
}

// The signature file with line `index` (0-based) replaced.
std::string with_line(const std::string& file, std::size_t index, const std::string& line) {
  std::vector<std::string> lines;
  std::istringstream in(file);
  for (std::string each; std::getline(in, each);) lines.push_back(each);
  // at() throws when the file has no such line, so a wrong index ends the test instead of writing
  // past the vector.
  lines.at(index) = line;
  std::string out;
  // Each line gets its newline back here, because getline removed it. A file whose last line had
  // none would gain one.
  for (const std::string& each : lines) out += each + "\n";
  return out;
}

// The Base64 line `index` (0-based) of a minisign file, decoded.
std::string decoded_line(const std::string& file, std::size_t index) {
  std::istringstream in(file);
  std::string line;
  // Each pass overwrites the line before, so after index + 1 reads the wanted one is left. Index 1
  // reads the comment line first, then the Base64 line below it.
  for (std::size_t i = 0; i <= index; ++i) std::getline(in, line);
  return decode_base64(line).value();
}

// The Base64 line `index` of a minisign file with its first decoded bytes replaced.
std::string with_bytes(const std::string& file, std::size_t index, std::string_view prefix) {
  std::string raw = decoded_line(file, index);
  // As many bytes go out as come in, so the decoded length stays the same. Writing "EX" over the
  // two algorithm bytes leaves the key id and the signature behind them as they were, and only the
  // algorithm can be the reason for a refusal.
  raw.replace(0, prefix.size(), prefix);
  return with_line(file, index, encode_base64(raw));
}

// The same with one bit of the first decoded byte flipped: a change whatever the byte was.
std::string with_first_bit_flipped(const std::string& file, std::size_t index) {
  std::string raw = decoded_line(file, index);
  raw.at(0) ^= 1;
  return with_line(file, index, encode_base64(raw));
}

}  // namespace

// The refused rows differ from an accepted set of inputs in one respect, so the sentence shows
// which check stopped them. The sentences are compared in full; rewording one in the verifier
// means changing it here too.
TEST(PackageSignature, VerifiesAndRefusesAsTheInstallReports) {
  const TestKeyPair key;
  const TestKeyPair other;
  const std::string pubkey = key.public_key_base64();
  // "ED" signs a hash of the package, "Ed" the package itself. The file has four lines: untrusted
  // comment, signature, trusted comment and global signature, so index 2 below is the trusted
  // comment and index 3 the global signature.
  const std::string prehashed = key.signature_file(PACKAGE, "ED", "version:0.2.0");
  std::string flipped = PACKAGE;
  // Turns the "b" of "/bin" into "c". The length stays the same, so only the signature can tell
  // the two packages apart.
  flipped[3] ^= 1;
  // The global signature covers the trusted comment as well, and it is left as it was, so it no
  // longer fits the new text.
  const std::string tampered_comment = with_line(prehashed, 2, "trusted comment: version:0.3.0");

  const struct {
    const char* what;
    // pubkey and signature hold the outer Base64 text, announced the version the update endpoint
    // claims. Base64 errors give the ASCII code and the 0-based offset of the symbol: in
    // "c2l!Zw==" the "!" is 33 at offset 3. In "c2lnZx==" the "x" stands for 110001; its last four
    // bits fall under the padding and must be zero, so it is refused, where "w" (110000) would
    // pass.
    std::string data, pubkey, signature, announced, expected;
  } cases[] = {
      {"legacy", PACKAGE, pubkey, key.signature_base64(PACKAGE, "Ed"), "0.2.0", "ok"},
      {"pre-hashed", PACKAGE, pubkey, encode_base64(prehashed), "0.2.0", "ok"},
      {"CR LF lines", PACKAGE, pubkey, encode_base64(std::regex_replace(prehashed, std::regex("\n"), "\r\n")), "0.2.0", "ok"},
      {"other key", PACKAGE, other.public_key_base64(), encode_base64(prehashed), "0.2.0",
       "The signature was created with a different key than the one provided"},
      {"one flipped byte", flipped, pubkey, encode_base64(prehashed), "0.2.0", "The signature verification failed"},
      {"one flipped byte, legacy", flipped, pubkey, key.signature_base64(PACKAGE, "Ed"), "0.2.0",
       "The signature verification failed"},
      // The changed comment would match the announced version: its own signature must fail first.
      {"flipped trusted comment", PACKAGE, pubkey, encode_base64(tampered_comment), "0.3.0", "The signature verification failed"},
      {"flipped global signature", PACKAGE, pubkey, encode_base64(with_first_bit_flipped(prehashed, 3)), "0.2.0",
       "The signature verification failed"},
      {"unknown signature algorithm", PACKAGE, pubkey, encode_base64(with_bytes(prehashed, 1, "EX")), "0.2.0",
       "This signature algorithm is not supported by this implementation"},
      {"unknown key algorithm", PACKAGE, encode_base64(with_bytes(key.public_key_file(), 1, "Ex")), encode_base64(prehashed), "0.2.0",
       "Unexpected signature algorithm"},
      {"signature not Base64", PACKAGE, pubkey, "c2ln!", "0.2.0", "Invalid input length 5: Base64 text comes in groups of 4"},
      {"signature with a bad symbol", PACKAGE, pubkey, "c2l!Zw==", "0.2.0", "Invalid symbol 33, offset 3."},
      {"key not Base64", PACKAGE, "a2V5=A==", encode_base64(prehashed), "0.2.0", "Invalid symbol 61, offset 4."},
      {"Base64 of something else", PACKAGE, pubkey, "c2lo", "0.2.0", "Invalid encoding in minisign data"},
      {"three padding characters", PACKAGE, pubkey, "c2lnZ===", "0.2.0", "Invalid symbol 61, offset 5."},
      {"nonzero bits under the padding", PACKAGE, pubkey, "c2lnZx==", "0.2.0", "Invalid last symbol 120, offset 5."},
      {"three-line signature", PACKAGE, pubkey, encode_base64(prehashed.substr(0, prehashed.rfind('\n', prehashed.size() - 2) + 1)),
       "0.2.0", "Invalid encoding in minisign data"},
      {"no trusted comment prefix", PACKAGE, pubkey, encode_base64(with_line(prehashed, 2, "version:0.2.0")), "0.2.0",
       "Invalid encoding in minisign data"},
      {"short signature line", PACKAGE, pubkey, encode_base64(with_line(prehashed, 1, encode_base64("ED12345678"))), "0.2.0",
       "Invalid encoding in minisign data"},
      {"key file of one line", PACKAGE, encode_base64(key.public_key_file().substr(0, key.public_key_file().find('\n') + 1)),
       encode_base64(prehashed), "0.2.0", "Invalid encoding in minisign data"},
      {"empty key", PACKAGE, "", encode_base64(prehashed), "0.2.0", "Invalid encoding in minisign data"},
      {"signature not UTF-8", PACKAGE, pubkey, encode_base64("\xff\xfe"), "0.2.0",
       "The signature //4= could not be decoded: it must be the Base64 text of the signature file made when the "
       "update package was built"},
      {"key not UTF-8", PACKAGE, encode_base64("\xc0\xaf"), encode_base64(prehashed), "0.2.0",
       "The public key wK8= could not be decoded: it must be the Base64 text of the minisign public-key file made "
       "with the signing key"},
      {"v0.2.0 signed, 0.2.0 announced", PACKAGE, pubkey, key.signature_base64(PACKAGE, "ED", "version:v0.2.0"), "0.2.0", "ok"},
      {"version in a later field", PACKAGE, pubkey,
       key.signature_base64(PACKAGE, "ED", "timestamp:1741371600\tfile:setup.zip\tversion:0.2.0"), "v0.2.0", "ok"},
      {"no version field", PACKAGE, pubkey, key.signature_base64(PACKAGE, "ED", "timestamp:1741371600"), "0.2.0", "ok"},
      {"rebound version", PACKAGE, pubkey, key.signature_base64(PACKAGE, "ED", "version:0.3.0"), "0.2.0",
       "The update was signed for version 0.3.0 but the update endpoint announced version 0.2.0. The endpoint "
       "response may have been tampered with to force installing a different release."},
      {"build metadata differs", PACKAGE, pubkey, key.signature_base64(PACKAGE, "ED", "version:0.2.0+1"), "0.2.0",
       "The update was signed for version 0.2.0+1 but the update endpoint announced version 0.2.0. The endpoint "
       "response may have been tampered with to force installing a different release."},
      {"signed version not SemVer", PACKAGE, pubkey, key.signature_base64(PACKAGE, "ED", "version:latest"), "0.2.0",
       "The update was signed for version latest but the update endpoint announced version 0.2.0. The endpoint "
       "response may have been tampered with to force installing a different release."},
  };
  // EXPECT_EQ lets the remaining rows run after a failure, and c.what names the row that failed.
  for (const auto& c : cases) EXPECT_EQ(verdict(c.data, c.pubkey, c.signature, c.announced), c.expected) << c.what;
}

TEST(PackageSignature, AcceptsDebiansMinisignFiles) {
  TempFolder folder;
  const std::filesystem::path dir = folder.path();
  // A failed ASSERT leaves only this lambda, not the test, so each call is wrapped in
  // ASSERT_NO_FATAL_FAILURE. The argument list must not be empty, since front() is used in the
  // message.
  const auto minisign = [&](std::vector<std::string> args) {
    const ChildResult done = run_to_end("/usr/bin/minisign", args, {});
    ASSERT_EQ(done.exit_code, 0) << "minisign " << args.front() << " failed: " << done.out;
  };
  // -W makes a secret key without a password; otherwise the tool would ask for one and the test
  // could not run unattended.
  ASSERT_NO_FATAL_FAILURE(minisign({"-G", "-W", "-p", (dir / "key.pub").string(), "-s", (dir / "key.sec").string()}));
  write_file(dir / "setup.zip", PACKAGE);
  const std::string key_file = read_file(dir / "key.pub");
  const std::string pubkey = encode_base64(key_file);
  // The key line: algorithm, key id and the 32-byte key. (The comment line above it names the id
  // without leading zeros, so the file's size varies from key to key.)
  EXPECT_EQ(decoded_line(key_file, 1).size(), 42u);

  // -l asks for the legacy signature and -t sets the trusted comment. Without -t the tool writes a
  // comment of its own that has no version field, which is accepted for any announced version.
  const std::vector<std::vector<std::string>> ways = {{}, {"-l"}, {"-t", "version:0.2.0"}, {"-l", "-t", "version:v0.2.0"}};
  for (const auto& way : ways) {
    std::vector<std::string> args{"-S", "-s", (dir / "key.sec").string(), "-m", (dir / "setup.zip").string()};
    args.insert(args.end(), way.begin(), way.end());
    ASSERT_NO_FATAL_FAILURE(minisign(args));
    // The tool writes the signature beside the package under the same name in every round, so it
    // has to be read before the next round replaces it.
    const std::string signature = encode_base64(read_file(dir / "setup.zip.minisig"));
    // The four ways have 0, 1, 2 and 3 arguments, so the size is enough to tell which one failed.
    EXPECT_EQ(verdict(PACKAGE, pubkey, signature), "ok") << way.size();
    EXPECT_EQ(verdict(PACKAGE + "x", pubkey, signature), "The signature verification failed") << way.size();
  }
  // The signature file is still the one from the last round, signed for "version:v0.2.0". The
  // sentence names 0.2.0, without the "v".
  EXPECT_EQ(verdict(PACKAGE, pubkey, encode_base64(read_file(dir / "setup.zip.minisig")), "0.2.1"),
            "The update was signed for version 0.2.0 but the update endpoint announced version 0.2.1. The endpoint "
            "response may have been tampered with to force installing a different release.");
}
