/*
 * Tells a downloaded package's kind by its first bytes, puts its installer into a new temporary
 * folder, and builds the installer's command line. stage_installer settles the kind before
 * anything touches the disk, then write_installer either writes the bytes as one file or has
 * unpack_zip fill the folder and picks the installer from the names it returns. Disk work goes
 * through the UpdateSystem passed in, and failures travel back as Results.
 */
#include "update/package.hpp"

#include <fmt/format.h>

namespace vindle::update {

namespace {

using vindle_core::fail;
using vindle_core::Result;

// The size is compared first because std::equal takes its length from the prefix and would run
// past the end of a shorter package.
bool starts_with(std::span<const std::uint8_t> bytes, std::string_view prefix) {
  return bytes.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), bytes.begin(),
                                                      [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; });
}

Result<void> write_whole(UpdateSystem& system, const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
  auto file = system.create_file(path, true);
  if (!file) return file.failure();
  if (auto written = file.value()->write(bytes); !written) return written;
  // The result of close is returned too, so a file that fails on closing counts as not written.
  return file.value()->close();
}

Result<std::filesystem::path> write_installer(std::span<const std::uint8_t> package, PackageKind kind,
                                              std::string_view product, std::string_view version,
                                              const std::filesystem::path& folder, UpdateSystem& system,
                                              const UnpackLimits& limits) {
  if (kind == PackageKind::Installer) {
    const std::filesystem::path installer = folder / fmt::format("{}-{}-installer.run", product, version);
    if (auto written = write_whole(system, installer, package); !written) return written.failure();
    return installer;
  }
  auto files = unpack_zip(package, folder, system, limits);
  if (!files) return files.failure();
  // Names come in archive order without folder entries, so a folder called "x.run/" is never
  // picked.
  for (const std::string& name : files.value()) {
    if (name.ends_with(".run")) return folder / name;
  }
  return fail("binary for the current target not found in the archive");
}

}  // namespace

PackageKind package_kind(std::span<const std::uint8_t> package) {
  using namespace std::string_view_literals;
  // An archive with no entries begins with its end record, "PK\x05\x06", so it still counts as a
  // ZIP.
  for (std::string_view magic : {"PK\x03\x04"sv, "PK\x05\x06"sv, "PK\x07\x08"sv, "PK00PK\x03\x04"sv}) {
    if (starts_with(package, magic)) return PackageKind::Zip;
  }
  // The literal is split because "\x7fELF" would take the E as another hex digit of the escape.
  if (starts_with(package, "\x7f" "ELF") || starts_with(package, "#!")) return PackageKind::Installer;
  return PackageKind::Unknown;
}

Result<StagedInstaller> stage_installer(std::span<const std::uint8_t> package, std::string_view product,
                                        std::string_view version, UpdateSystem& system, const UnpackLimits& limits) {
  const PackageKind kind = package_kind(package);
  if (kind == PackageKind::Unknown) return fail("invalid updater binary format");
  auto folder = system.make_temp_folder(fmt::format("{}-{}-updater-", product, version));
  if (!folder) return folder.failure();
  auto installer = write_installer(package, kind, product, version, folder.value(), system, limits);
  if (!installer) {
    // Whatever was written goes with the refusal, so retries do not pile up in the temporary folder.
    (void)system.remove_folder(folder.value());
    // The caller gets the reason the package was refused; the outcome of the removal is dropped.
    return installer.failure();
  }
  // On success the folder stays, and removing it is left to the caller.
  return StagedInstaller{folder.value(), installer.value()};
}

// Modes match exactly; an unknown one gets no mode switch but still "/R". For example, "passive"
// with {"--x"} gives /P /UPDATE /R /ARGS --x.
std::vector<std::string> installer_arguments(std::string_view install_mode, const std::vector<std::string>& program_arguments) {
  std::vector<std::string> arguments;
  if (install_mode == "passive") arguments.push_back("/P");
  if (install_mode == "quiet") arguments.push_back("/S");
  arguments.push_back("/UPDATE");
  if (install_mode != "basicUi") arguments.push_back("/R");
  arguments.push_back("/ARGS");
  arguments.insert(arguments.end(), program_arguments.begin(), program_arguments.end());
  return arguments;
}

}  // namespace vindle::update
