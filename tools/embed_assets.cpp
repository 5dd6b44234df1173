// Build step: builds the front-end files that the manifest lists (each joined from its sources),
// compresses them with brotli and writes the C++ table that carries them inside the executable,
// with the SHA-256 hashes that the content security policy allows. Each file keeps its path
// under the page root as its key.
//
//   embed-assets <out.cpp> <ui/manifest.txt>

#include <brotli/encode.h>
#include <sodium.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "frontend/asset_key.hpp"
#include "frontend/page_manifest.hpp"
#include "frontend/script_hash.hpp"

using vindle::frontend::script_hash;

namespace {

[[noreturn]] void stop(const std::string& why) {
  std::fprintf(stderr, "embed-assets: %s\n", why.c_str());
  std::exit(1);
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) stop("cannot read " + path.string());
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The bodies of <script> elements without a src attribute.
std::vector<std::string> inline_scripts(const std::string& html) {
  std::vector<std::string> scripts;
  std::size_t at = 0;
  while ((at = html.find("<script", at)) != std::string::npos) {
    const std::size_t tag_end = html.find('>', at);
    if (tag_end == std::string::npos) break;
    const std::string tag = html.substr(at, tag_end - at);
    const std::size_t close = html.find("</script>", tag_end);
    if (close == std::string::npos) break;
    if (tag.find(" src=") == std::string::npos) scripts.push_back(html.substr(tag_end + 1, close - tag_end - 1));
    at = close;
  }
  return scripts;
}

std::string compress(const std::string& data) {
  std::string out(BrotliEncoderMaxCompressedSize(data.size()), '\0');
  std::size_t size = out.size();
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, data.size(),
                             reinterpret_cast<const std::uint8_t*>(data.data()), &size,
                             reinterpret_cast<std::uint8_t*>(out.data()))) {
    std::fputs("embed-assets: brotli compression failed\n", stderr);
    std::exit(1);
  }
  out.resize(size);
  return out;
}

std::string cpp_literal(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 || sodium_init() < 0) {
    std::fputs("usage: embed-assets <out.cpp> <ui/manifest.txt>\n", stderr);
    return 2;
  }
  const std::filesystem::path manifest_path = argv[2];
  auto manifest = vindle::frontend::read_page_manifest(read_file(manifest_path));
  if (!manifest) stop(manifest_path.string() + ": " + manifest.error());
  struct Entry {
    std::string key;
    std::string compressed;
    std::vector<std::string> inline_hashes;
  };
  std::vector<Entry> entries;
  std::vector<std::string> hashes;
  for (const vindle::frontend::PageFile& file : manifest.value().files) {
    auto joined = vindle::frontend::join_page_file(file, manifest_path.parent_path());
    if (!joined) stop(joined.error());
    const std::string& text = joined.value();
    Entry entry{"/" + file.served, compress(text), {}};
    if (entry.key.ends_with(".js")) hashes.push_back(script_hash(text));
    if (entry.key.ends_with(".html")) {
      for (const std::string& script : inline_scripts(text)) entry.inline_hashes.push_back(script_hash(script));
    }
    entries.push_back(std::move(entry));
  }
  std::sort(hashes.begin(), hashes.end());

  std::size_t slot_count = 1;
  while (slot_count < entries.size() * 2) slot_count *= 2;
  std::vector<std::uint16_t> slots(slot_count, 0);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    std::size_t slot = vindle::frontend::asset_key_hash(entries[i].key) & (slot_count - 1);
    while (slots[slot] != 0) slot = (slot + 1) & (slot_count - 1);
    slots[slot] = static_cast<std::uint16_t>(i + 1);
  }

  std::string out = "// Written by embed-assets at build time. Do not edit.\n#include \"frontend/embedded_assets.hpp\"\n\n";
  out += "namespace vindle::frontend::generated {\n\nnamespace {\n";
  for (std::size_t i = 0; i < entries.size(); ++i) {
    out += "const unsigned char asset" + std::to_string(i) + "[] = {";
    for (std::size_t b = 0; b < entries[i].compressed.size(); ++b) {
      if (b % 24 == 0) out += "\n  ";
      out += std::to_string(static_cast<unsigned char>(entries[i].compressed[b])) + ",";
    }
    out += "\n};\n";
    out += "const std::string_view inline_hashes" + std::to_string(i) + "[] = {";
    for (const std::string& hash : entries[i].inline_hashes) out += cpp_literal(hash) + ", ";
    out += "\"\"};\n";
  }
  out += "}  // namespace\n\nextern const EmbeddedAsset ASSETS[] = {\n";
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const std::string n = std::to_string(i);
    out += "  {" + cpp_literal(entries[i].key) + ", asset" + n + ", sizeof asset" + n + ", inline_hashes" + n + ", " +
           std::to_string(entries[i].inline_hashes.size()) + "},\n";
  }
  out += "};\nextern const std::size_t ASSET_COUNT = " + std::to_string(entries.size()) + ";\n";
  out += "extern const std::uint16_t SLOTS[] = {";
  for (std::uint16_t slot : slots) out += std::to_string(slot) + ",";
  out += "};\nextern const std::size_t SLOT_COUNT = " + std::to_string(slot_count) + ";\n";
  out += "extern const std::string_view SCRIPT_HASHES[] = {\n";
  for (const std::string& hash : hashes) out += "  " + cpp_literal(hash) + ",\n";
  out += "};\nextern const std::size_t SCRIPT_HASH_COUNT = " + std::to_string(hashes.size()) + ";\n\n";
  out += "}  // namespace vindle::frontend::generated\n";

  std::FILE* file = std::fopen(argv[1], "wb");
  if (!file || std::fwrite(out.data(), 1, out.size(), file) != out.size() || std::fclose(file) != 0) {
    std::fprintf(stderr, "embed-assets: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
