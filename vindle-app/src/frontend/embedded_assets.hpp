#pragma once
// The front-end files carried inside the executable: brotli-compressed at build time, looked
// up by path key ("/index.html") in a hash table written at build time, served decompressed
// with their content type and, for HTML, the content security policy.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vindle::frontend {

struct EmbeddedAsset {
  std::string_view key;  // "/" + file name
  const unsigned char* data;
  std::size_t size;  // compressed bytes
  const std::string_view* inline_script_hashes;
  std::size_t inline_script_hash_count;
};

// The configured policy (the application context carries it); the script hashes are added to
// it for every HTML file served.
inline constexpr std::string_view CONTENT_SECURITY_POLICY = "default-src 'self'; style-src 'self' 'unsafe-inline'";

// Every embedded file, in build order.
std::span<const EmbeddedAsset> embedded_assets();
// The hashes of the page scripts, 'sha256-...' in ascending text order.
std::span<const std::string_view> script_hashes();

// The entry of a path key, or null.
const EmbeddedAsset* find_asset(std::string_view key);

struct ServedAsset {
  std::string body;
  std::string content_type;
  std::string content_security_policy;  // empty for files other than HTML
};

// Serves a page address: "index.html", "/index.html", "" and "/" all mean the page. HTML goes
// out under the configured policy completed by policy_for.
std::optional<ServedAsset> serve_asset(std::string_view path,
                                       std::string_view configured_policy = CONTENT_SECURITY_POLICY);

// The policy in force for an HTML file: the configured policy with the script hashes (the
// global ones and the file's own) in its script-src directive.
std::string policy_for(const EmbeddedAsset& asset, std::string_view configured_policy);
std::string complete_policy(std::string_view policy, std::span<const std::string_view> hashes);

}  // namespace vindle::frontend
