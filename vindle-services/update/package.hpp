#pragma once
// What a downloaded package holds, and putting its installer on disk.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "update/zip_unpack.hpp"
#include "vindle_core/result.hpp"
#include "vindle_services/update_system.hpp"

namespace vindle::update {

// Told by the first bytes: a ZIP archive, an installer program (an ELF executable or a "#!"
// script), or anything else.
enum class PackageKind { Zip, Installer, Unknown };

PackageKind package_kind(std::span<const std::uint8_t> package);

struct StagedInstaller {
  std::filesystem::path folder;     // the new "{product}-{version}-updater-XXXXXX"
  std::filesystem::path installer;  // inside it
};

// Writes the installer into a new folder "{product}-{version}-updater-XXXXXX" in the temporary
// folder: a ZIP archive is unpacked there and its first file ending in ".run" is the
// installer; an installer program becomes "{product}-{version}-installer.run". version is the
// canonical text of the parsed version. A refused package's folder is removed again.
vindle_core::Result<StagedInstaller> stage_installer(std::span<const std::uint8_t> package,
                                                           std::string_view product, std::string_view version,
                                                           UpdateSystem& system, const UnpackLimits& limits = {});

// The installer's arguments for an install mode ("passive", "quiet" or "basicUi"): the mode's
// switch, "/UPDATE", "/R" (not for basicUi), "/ARGS", then the program's own arguments as they are.
std::vector<std::string> installer_arguments(std::string_view install_mode, const std::vector<std::string>& program_arguments);

}  // namespace vindle::update
