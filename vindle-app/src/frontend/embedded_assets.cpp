/*
 * Serves the front-end files that are built into the program in compressed form. serve_asset turns
 * a request path into a key, finds the entry through a hash table, unpacks it and adds a content
 * type. HTML pages also get a content security policy that allows the known script hashes. The
 * build step and the lookup must use the same hash function, or existing files would not be found.
 */
#include "frontend/embedded_assets.hpp"

#include <brotli/decode.h>

#include <vector>

#include "frontend/asset_key.hpp"

namespace vindle::frontend {

namespace generated {
// Written by the build step (tools/embed_assets.cpp).
extern const EmbeddedAsset ASSETS[];
extern const std::size_t ASSET_COUNT;
// At least one slot must stay 0, or a search for an unknown key would never end. The 16-bit
// entries limit the table to 65535 assets.
extern const std::uint16_t SLOTS[];  // open-addressing table: asset index + 1, 0 = empty
extern const std::size_t SLOT_COUNT;  // a power of two
extern const std::string_view SCRIPT_HASHES[];
extern const std::size_t SCRIPT_HASH_COUNT;
}  // namespace generated

std::span<const EmbeddedAsset> embedded_assets() { return {generated::ASSETS, generated::ASSET_COUNT}; }

std::span<const std::string_view> script_hashes() {
  return {generated::SCRIPT_HASHES, generated::SCRIPT_HASH_COUNT};
}

const EmbeddedAsset* find_asset(std::string_view key) {
  // With a power of two the mask replaces a division: for 64 slots it is 63, so hash 200 starts at
  // slot 8, and a probe past slot 63 wraps to 0.
  const std::size_t mask = generated::SLOT_COUNT - 1;
  for (std::size_t slot = asset_key_hash(key) & mask;; slot = (slot + 1) & mask) {
    const std::uint16_t entry = generated::SLOTS[slot];
    if (entry == 0) return nullptr;
    const EmbeddedAsset& asset = generated::ASSETS[entry - 1];
    // Different keys can share a slot, so the key itself decides; on a mismatch the probe moves
    // on.
    if (asset.key == key) return &asset;
  }
}

namespace {

std::string content_type_of(std::string_view key) {
  const auto dot = key.rfind('.');
  const std::string_view ext = dot == std::string_view::npos ? std::string_view() : key.substr(dot + 1);
  if (ext == "html") return "text/html; charset=utf-8";
  if (ext == "css") return "text/css; charset=utf-8";
  if (ext == "js") return "text/javascript; charset=utf-8";
  if (ext == "svg") return "image/svg+xml";
  if (ext == "png") return "image/png";
  if (ext == "json") return "application/json";
  return "application/octet-stream";
}

std::optional<std::string> decompress(const EmbeddedAsset& asset) {
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!state) return std::nullopt;
  std::string out;
  std::vector<std::uint8_t> chunk(1 << 16);
  std::size_t available_in = asset.size;
  const std::uint8_t* next_in = asset.data;
  // This start value only lets the loop run its first round.
  BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  // All the input is offered at once, so a request for more input means that the data is cut
  // short. It ends the loop and counts as a failure below.
  while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    std::size_t available_out = chunk.size();
    std::uint8_t* next_out = chunk.data();
    result = BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out, &next_out, nullptr);
    // The decoder leaves the unused room in available_out: if 536 of 65536 bytes remain, 65000 are
    // appended.
    out.append(reinterpret_cast<const char*>(chunk.data()), chunk.size() - available_out);
  }
  // Freed before the result is checked, so a failed decode releases it too.
  BrotliDecoderDestroyInstance(state);
  if (result != BROTLI_DECODER_RESULT_SUCCESS) return std::nullopt;
  return out;
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

}  // namespace

std::string complete_policy(std::string_view policy, std::span<const std::string_view> hashes) {
  std::vector<std::string> directives;
  bool has_script_src = false;
  while (!policy.empty()) {
    const auto semicolon = policy.find(';');
    const std::string_view part = trim(policy.substr(0, semicolon));
    // Without another semicolon the part above was the whole rest, and the emptied policy ends the
    // loop.
    policy = semicolon == std::string_view::npos ? std::string_view() : policy.substr(semicolon + 1);
    if (part.empty()) continue;
    std::string directive(part);
    // The space in the prefix keeps longer names such as script-src-elem from matching.
    if (part == "script-src" || part.starts_with("script-src ")) {
      has_script_src = true;
      if (directive.find("'self'") == std::string::npos) directive += " 'self'";
      for (std::string_view hash : hashes) (directive += ' ') += hash;
    }
    directives.push_back(std::move(directive));
  }
  // Browsers fall back to default-src when script-src is absent, and that directive would not
  // carry the hashes. A policy of img-src data: becomes img-src data:; script-src 'self' followed
  // by the hashes.
  if (!has_script_src) {
    std::string directive = "script-src 'self'";
    for (std::string_view hash : hashes) (directive += ' ') += hash;
    directives.push_back(std::move(directive));
  }
  std::string out;
  for (const std::string& directive : directives) {
    if (!out.empty()) out += "; ";
    out += directive;
  }
  return out;
}

std::string policy_for(const EmbeddedAsset& asset, std::string_view configured_policy) {
  std::vector<std::string_view> hashes(script_hashes().begin(), script_hashes().end());
  // Hashes of the page's own inline scripts follow the ones shared by every page.
  hashes.insert(hashes.end(), asset.inline_script_hashes, asset.inline_script_hashes + asset.inline_script_hash_count);
  return complete_policy(configured_policy, hashes);
}

std::optional<ServedAsset> serve_asset(std::string_view path, std::string_view configured_policy) {
  std::string key;
  // Three spellings lead to the start page. Other keys get a leading slash if they lack one, so
  // app.js is looked up as /app.js.
  if (path.empty() || path == "/" || path == "index.html") {
    key = "/index.html";
  } else {
    key = path.starts_with('/') ? std::string(path) : "/" + std::string(path);
  }
  const EmbeddedAsset* asset = find_asset(key);
  if (!asset) return std::nullopt;
  auto body = decompress(*asset);
  // An asset that cannot be unpacked gets the same answer as an unknown path.
  if (!body) return std::nullopt;
  ServedAsset served{std::move(*body), content_type_of(asset->key), {}};
  if (asset->key.ends_with(".html")) served.content_security_policy = policy_for(*asset, configured_policy);
  return served;
}

}  // namespace vindle::frontend
