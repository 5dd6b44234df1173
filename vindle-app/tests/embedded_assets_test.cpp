// The embedded front end: every file of the manifest served decompressed and byte-identical to
// its joined sources, the page under the completed policy, and script hashes that match.

#include <fstream>
#include <iterator>
#include <set>

#include <gtest/gtest.h>
#include <sodium.h>

#include "frontend/embedded_assets.hpp"
#include "frontend/page_manifest.hpp"
#include "frontend/script_hash.hpp"

using namespace vindle::frontend;

namespace {

// Read from the source directory at run time and parsed anew on each call. A manifest that cannot
// be parsed fails the test and yields an empty one, so callers go on without files instead of
// reading a missing value.
PageManifest manifest() {
  std::ifstream in(std::string(VINDLE_UI_SOURCE_DIR) + "/manifest.txt", std::ios::binary);
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  auto read = read_page_manifest(text);
  EXPECT_TRUE(read) << read.error();
  return read ? read.value() : PageManifest{};
}

// What a path key should serve: the manifest's file of that name, joined from its sources.
std::string source_file(std::string_view key) {
  // The loop keeps the temporary manifest alive because it binds directly to a member of it. An
  // accessor returning a reference in place of the field would not give that guarantee.
  for (const PageFile& file : manifest().files) {
    // Manifest names carry no leading slash while asset keys do: "app.js" is served under
    // "/app.js".
    if ("/" + file.served != key) continue;
    auto joined = join_page_file(file, VINDLE_UI_SOURCE_DIR);
    EXPECT_TRUE(joined) << joined.error();
    return joined ? joined.value() : std::string();
  }
  ADD_FAILURE() << key << " is not in the manifest";
  return {};
}

}  // namespace

TEST(EmbeddedAssets, EveryManifestFileServedAsItsSourcesJoin) {
  std::set<std::string> expected;
  for (const PageFile& file : manifest().files) expected.insert("/" + file.served);
  std::set<std::string> keys;
  for (const EmbeddedAsset& asset : embedded_assets()) {
    keys.insert(std::string(asset.key));
    // Compares addresses: the lookup must return the table's own entry, not an equal one.
    EXPECT_EQ(find_asset(asset.key), &asset);
    auto served = serve_asset(asset.key);
    ASSERT_TRUE(served) << asset.key;
    EXPECT_EQ(served->body, source_file(asset.key)) << asset.key;
    // Compression can make a very small file slightly larger, so up to 15 bytes of growth pass: a
    // body of 100 bytes may be stored in 115.
    EXPECT_LT(asset.size, served->body.size() + 16) << "not compressed: " << asset.key;
  }
  // Comparing whole sets catches a manifest file that was not embedded as well as an embedded file
  // the manifest does not name.
  EXPECT_EQ(keys, expected);
}

TEST(EmbeddedAssets, PageAddressesAndUnknownPaths) {
  for (const char* address : {"index.html", "/index.html", "", "/"}) {
    auto served = serve_asset(address);
    ASSERT_TRUE(served) << address;
    EXPECT_EQ(served->content_type, "text/html; charset=utf-8");
    EXPECT_FALSE(served->content_security_policy.empty());
  }
  EXPECT_EQ(serve_asset("/app.js")->content_type, "text/javascript; charset=utf-8");
  EXPECT_EQ(serve_asset("style.css")->content_type, "text/css; charset=utf-8");
  // The policy goes with the page only; scripts are served without one.
  EXPECT_TRUE(serve_asset("/app.js")->content_security_policy.empty());
  EXPECT_FALSE(serve_asset("/missing.js"));
  EXPECT_FALSE(serve_asset("/INDEX.HTML"));
  EXPECT_EQ(find_asset("/index.htm"), nullptr);
}

TEST(ContentPolicy, ScriptHashesMatchTheFilesAndComeSorted) {
  std::vector<std::string> expected;
  for (const EmbeddedAsset& asset : embedded_assets()) {
    if (asset.key.ends_with(".js")) expected.push_back(script_hash(source_file(asset.key)));
  }
  std::sort(expected.begin(), expected.end());
  // The number of scripts in the front end; adding or removing one changes it.
  ASSERT_EQ(script_hashes().size(), 10u);
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(script_hashes()[i], expected[i]);
    // A SHA-256 digest has 32 bytes, which is 44 characters in Base64; "sha256-" adds 7 and the
    // two quotes 2, giving 53.
    EXPECT_EQ(script_hashes()[i].size(), 53u);
  }
  EXPECT_EQ(find_asset("/index.html")->inline_script_hash_count, 0u);
}

TEST(ContentPolicy, ScriptHashIgnoresTheLineBreakStyle) {
  // SHA-256 of "a\nb\n" in Base64; the CR LF spelling hashes the same, a lone CR does not.
  EXPECT_EQ(script_hash("a\nb\n"), "'sha256-kRFp3arxRq/1OfWMJsSJrzuJLf8P4oPBwmTGWuWqWaI='");
  EXPECT_EQ(script_hash("a\r\nb\r\n"), script_hash("a\nb\n"));
  EXPECT_NE(script_hash("a\rb\n"), script_hash("a\nb\n"));
}

TEST(ContentPolicy, PolicyOfThePage) {
  const std::string policy = serve_asset("index.html")->content_security_policy;
  std::string expected = "default-src 'self'; style-src 'self' 'unsafe-inline'; script-src 'self'";
  // The parentheses are needed because += groups from the right; they append the space first and
  // then the hash.
  for (std::string_view hash : script_hashes()) (expected += ' ') += hash;
  EXPECT_EQ(policy, expected);
}

TEST(ContentPolicy, CompletingOtherPolicies) {
  const std::string_view hashes[] = {"'sha256-a'", "'sha256-b'"};
  struct Case {
    const char* policy;
    const char* completed;
  };
  // In order: a missing script-src is added at the end with 'self'; an existing one gets the
  // hashes in place, before the next directive; one without 'self' gains it ahead of the hashes;
  // stray spaces and empty directives are dropped, and 'none' from default-src is not carried
  // over.
  const Case cases[] = {
      {"default-src 'self'", "default-src 'self'; script-src 'self' 'sha256-a' 'sha256-b'"},
      {"script-src 'self' https://x; img-src data:", "script-src 'self' https://x 'sha256-a' 'sha256-b'; img-src data:"},
      {"script-src https://x", "script-src https://x 'self' 'sha256-a' 'sha256-b'"},
      {" default-src 'none' ;; ", "default-src 'none'; script-src 'self' 'sha256-a' 'sha256-b'"},
  };
  for (const Case& c : cases) EXPECT_EQ(complete_policy(c.policy, hashes), c.completed) << c.policy;
}
