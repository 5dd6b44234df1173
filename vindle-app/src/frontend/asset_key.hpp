#pragma once
// The hash that places a front-end file's path key in the embedded table; shared by the build
// step that writes the table and the lookup that reads it.

#include <cstdint>
#include <string_view>

namespace vindle::frontend {

constexpr std::uint32_t asset_key_hash(std::string_view key) {
  std::uint32_t hash = 2166136261u;  // FNV-1a
  for (char c : key) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 16777619u;
  }
  return hash;
}

}  // namespace vindle::frontend
