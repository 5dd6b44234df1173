#pragma once
// Unpacking an update archive held in memory (libzip) into a new folder, refusing anything
// that could write outside it or without bound.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "vindle_core/result.hpp"
#include "vindle_services/update_system.hpp"

namespace vindle::update {

struct UnpackLimits {
  std::size_t max_entries = 10'000;
  std::uint64_t max_bytes = 1ull << 30;  // written in all, counted while inflating
};

// Unpacks every entry into folder (which must be new and private); gives the names of the
// files written, in archive order. A refusal is "the update archive is not safe to unpack
// ({entry})"; a damaged archive gives the ZIP reader's sentence.
vindle_core::Result<std::vector<std::string>> unpack_zip(std::span<const std::uint8_t> archive,
                                                         const std::filesystem::path& folder, UpdateSystem& system,
                                                         const UnpackLimits& limits = {});

// False for a name that is empty, absolute, holds a backslash or a ".." component.
bool safe_entry_name(std::string_view name);

// The index of the first central-directory entry whose stored name holds a NUL byte (the ZIP
// reader shows such a byte as a blank); none when there is none or the directory cannot be read.
std::optional<std::size_t> entry_with_nul_in_name(std::span<const std::uint8_t> archive);

}  // namespace vindle::update
