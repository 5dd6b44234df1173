// Update packages: their kind, the ZIP unpacker's refusals and limits, where the installer is
// written, and the arguments it is started with.

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "../../fuzz/nowhere_system.hpp"
#include "update/package.hpp"
#include "vindle_testing/update_fixtures.hpp"
#include "zip_fixture.hpp"

using namespace vindle_test;
using namespace vindle::update;

namespace {

// Builds ZIP archives and installer programs in memory, passes them to the package code and checks
// the files, modes and error sentences that come out. Staging and unpacking go through a system
// object: the recording one has a real temporary folder, so a test can look for files left behind
// or written outside, while the counting one only has its total of written bytes checked. The
// constant is the Unix mode of a symbolic link with all permissions; the archive builder puts it
// in the upper half of an entry's external attributes.
constexpr std::uint32_t UNIX_LINK = 0120777;

// lstat looks at a link itself, not at its target. The mask removes the file type and keeps the
// permission bits. If the path is missing, the zeroed struct gives 0, which matches none of the
// modes expected below.
mode_t mode_of(const std::filesystem::path& path) {
  struct stat found {};
  lstat(path.c_str(), &found);
  return found.st_mode & 07777;
}

}  // namespace

TEST(PackageKind, IsToldByTheFirstBytes) {
  // The ELF literal is split because "E" is a hex digit and would otherwise be read as part of
  // \x7f. The "MZ" row ends at its zero byte when it becomes a string, so three bytes are tested.
  const std::pair<std::string, PackageKind> cases[] = {
      {std::string("PK\x03\x04", 4), PackageKind::Zip},
      {std::string("PK\x05\x06", 4), PackageKind::Zip},
      {std::string("PK\x07\x08", 4), PackageKind::Zip},
      {std::string("PK00PK\x03\x04", 8), PackageKind::Zip},
      {std::string("PK\x03", 3), PackageKind::Unknown},
      {"\x7f" "ELF\x02\x01", PackageKind::Installer},
      {"#!/bin/sh\n", PackageKind::Installer},
      {"#", PackageKind::Unknown},
      {"MZ\x90\x00", PackageKind::Unknown},  // a Windows installer is not one for this platform
      {"", PackageKind::Unknown},
  };
  for (const auto& [bytes, kind] : cases) EXPECT_EQ(package_kind(bytes_of(bytes)), kind) << bytes;
}

TEST(StageInstaller, UnpacksAZipAndTakesItsFirstRunFile) {
  RecordingUpdateSystem system;
  // Two entries end in .run, and bin/setup.run comes first in the archive. The "docs/" entry
  // carries a directory mode and no data.
  const std::string archive = zip_archive({stored("docs/", "", 040755), stored("docs/readme.txt", "read me"),
                                           stored("bin/setup.run", "#!/bin/sh\n"), stored("other.run", "#!/bin/sh\n")});
  auto staged = stage_installer(bytes_of(archive), "Auravindle", "0.2.0", system);
  ASSERT_TRUE(staged) << staged.error();
  const std::filesystem::path& folder = staged.value().folder;
  const std::filesystem::path& installer = staged.value().installer;
  EXPECT_EQ(installer, folder / "bin/setup.run");
  EXPECT_EQ(folder.parent_path(), system.temp.path());
  EXPECT_TRUE(folder.filename().string().starts_with("Auravindle-0.2.0-updater-"));
  EXPECT_EQ(folder.filename().string().size(), std::string("Auravindle-0.2.0-updater-").size() + 6);
  // Only the owner may enter the folder, so other users cannot swap the installer before it is
  // started.
  EXPECT_EQ(mode_of(folder), 0700u);
  // The archive gives both this file and the readme mode 0644. On disk they have 0700 and 0600, so
  // the modes do not come from the archive.
  EXPECT_EQ(mode_of(installer), 0700u);
  EXPECT_EQ(mode_of(folder / "docs/readme.txt"), 0600u);
  EXPECT_EQ(read_file(folder / "docs/readme.txt"), "read me");
  // Picking the installer does not stop the unpacking: entries after it are written as well.
  EXPECT_TRUE(std::filesystem::exists(folder / "other.run"));
}

TEST(StageInstaller, WritesAnInstallerProgramUnderItsVersionedName) {
  RecordingUpdateSystem system;
  const std::string script = "#!/bin/sh\nexit 0\n";
  auto staged = stage_installer(bytes_of(script), "Auravindle", "0.2.0-rc.1+7", system);
  ASSERT_TRUE(staged) << staged.error();
  const std::filesystem::path& installer = staged.value().installer;
  // The version goes into the file name and the folder name as it was given, with its pre-release
  // and build parts.
  EXPECT_EQ(installer.filename(), "Auravindle-0.2.0-rc.1+7-installer.run");
  EXPECT_EQ(installer.parent_path(), staged.value().folder);
  EXPECT_TRUE(staged.value().folder.filename().string().starts_with("Auravindle-0.2.0-rc.1+7-updater-"));
  EXPECT_EQ(read_file(installer), script);
  EXPECT_EQ(mode_of(installer), 0700u);
}

TEST(StageInstaller, SaysWhatIsWrongWithAPackage) {
  RecordingUpdateSystem system;
  auto windows = stage_installer(bytes_of("MZ\x90"), "Auravindle", "0.2.0", system);
  ASSERT_FALSE(windows);
  EXPECT_EQ(windows.error(), "invalid updater binary format");
  EXPECT_TRUE(std::filesystem::is_empty(system.temp.path()));  // refused before any folder is made

  // Each refused package's folder goes again, whatever had been written into it by then.
  ZipEntry understated{"setup.run", deflated_zeros(2), 100, 0, true, 0100755};
  // understated announces 100 bytes but inflates to 2 MiB. The damaged package passes as a ZIP by
  // its first four bytes and is refused only when it is read. In three rows the bad entry follows
  // a good one, so there may already be files to remove. "docs/../../escaped.run" goes down one
  // level and up two, which ends beside the folder.
  const std::pair<std::string, std::string> cases[] = {
      {zip_archive({stored("readme.txt", "no installer here"), stored("setup.exe", "MZ")}),
       "binary for the current target not found in the archive"},
      {std::string("PK\x03\x04 damaged"), "Not a zip archive"},
      {zip_archive({stored("docs/readme.txt", "read me"), understated}),
       "the update archive is not safe to unpack (setup.run)"},
      {zip_archive({stored("docs/readme.txt", "read me"), stored("docs/../../escaped.run", "#!/bin/sh\n")}),
       "the update archive is not safe to unpack (docs/../../escaped.run)"},
      {zip_archive({stored("bin/setup.run", "#!/bin/sh\n"), stored("bin/link", "/etc", UNIX_LINK)}),
       "the update archive is not safe to unpack (bin/link)"},
  };
  for (const auto& [package, sentence] : cases) {
    auto installer = stage_installer(bytes_of(package), "Auravindle", "0.2.0", system);
    ASSERT_FALSE(installer) << sentence;
    EXPECT_EQ(installer.error(), sentence);
    // All rows share one system, so the folder must be empty again after each of them; a leftover
    // would make the later rows fail too.
    EXPECT_TRUE(std::filesystem::is_empty(system.temp.path())) << sentence;
  }
}

TEST(ZipUnpack, RefusesEntriesThatReachOutOfTheFolderOrWithoutBound) {
  const ZipEntry honest_bomb{"big.bin", deflated_zeros(1), 1536u << 20, 0, true, 0100644};
  ZipEntry nul = stored(std::string("setup.run\0.txt", 14), "#!/bin/sh\n");
  // The name with a zero byte is 14 bytes long; code that stops at the zero would see "setup.run",
  // and the sentence shows a space in its place. big.bin announces 1536 MiB although its data
  // inflates to 1 MiB, the reverse of the understated entry above.
  const struct {
    std::vector<ZipEntry> entries;
    std::string sentence;
  } cases[] = {
      {{stored("../x", "escaped")}, "the update archive is not safe to unpack (../x)"},
      {{stored("a/../../x", "escaped")}, "the update archive is not safe to unpack (a/../../x)"},
      {{stored("ok.txt", "fine"), stored("/abs", "escaped")}, "the update archive is not safe to unpack (/abs)"},
      {{stored("dir\\setup.run", "#!/bin/sh\n")}, "the update archive is not safe to unpack (dir\\setup.run)"},
      {{nul}, "the update archive is not safe to unpack (setup.run .txt)"},
      {{stored("link", "/etc/passwd", UNIX_LINK)}, "the update archive is not safe to unpack (link)"},
      {{honest_bomb}, "the update archive is not safe to unpack (big.bin)"},
      {{stored("twice.run", "a"), stored("twice.run", "b")}, "File already exists"},  // the ZIP reader's own check
  };
  for (const auto& c : cases) {
    RecordingUpdateSystem system;
    // The target lies one level below the temporary folder, so "../x" and "a/../../x" would both
    // end up as "x" in the temporary folder itself, which is where the last check of the loop
    // looks.
    const std::filesystem::path folder = system.temp.path() + "/unpacked";
    std::filesystem::create_directory(folder);
    auto unpacked = unpack_zip(bytes_of(zip_archive(c.entries)), folder, system);
    ASSERT_FALSE(unpacked) << c.sentence;
    EXPECT_EQ(unpacked.error(), c.sentence);
    EXPECT_FALSE(std::filesystem::exists(system.temp.path() + "/x")) << c.sentence;
  }
}

TEST(ZipUnpack, CountsEntriesAndInflatedBytesNotWhatHeadersSay) {
  RecordingUpdateSystem system;
  const std::filesystem::path folder = system.temp.path();
  const std::string four = zip_archive({stored("a", "1"), stored("b", "2"), stored("c", "3"), stored("d", "4")});
  // The limit of three entries is one below what the archive holds. No single entry is to blame,
  // so the sentence gives the count instead of a name.
  auto many = unpack_zip(bytes_of(four), folder, system, UnpackLimits{3, 1 << 20});
  ASSERT_FALSE(many);
  EXPECT_EQ(many.error(), "the update archive is not safe to unpack (4 entries)");

  // The headers say 100 bytes; the data inflates to a gigabyte and more. Nothing past the
  // announced bytes is written.
  const ZipEntry lying{"small.bin", deflated_zeros(1025), 100, 0, true, 0100644};
  // The lying entry is tried alone and after an honest one, so that bytes written earlier do not
  // change when it is stopped.
  for (const auto& entries : {std::vector<ZipEntry>{lying}, std::vector<ZipEntry>{stored("a.txt", "honest"), lying}}) {
    vindle_fuzz::NowhereSystem counting;
    auto bomb = unpack_zip(bytes_of(zip_archive(entries)), counting.folder, counting);
    ASSERT_FALSE(bomb);
    EXPECT_EQ(bomb.error(), "the update archive is not safe to unpack (small.bin)");
    // Alone, the entry may write its announced 100 bytes at most. With a.txt before it, the six
    // bytes of "honest" are added, which makes 106.
    EXPECT_LE(counting.written, entries.size() == 1 ? 100u : 106u);
  }
}

TEST(InstallerArguments, FollowTheInstallMode) {
  // "a b" must stay one argument with its space, and "/x" must pass through unchanged although it
  // looks like an installer switch.
  const std::vector<std::string> program{"--minimized", "a b", "/x"};
  EXPECT_EQ(installer_arguments("passive", {"--minimized"}),
            (std::vector<std::string>{"/P", "/UPDATE", "/R", "/ARGS", "--minimized"}));
  EXPECT_EQ(installer_arguments("passive", program),
            (std::vector<std::string>{"/P", "/UPDATE", "/R", "/ARGS", "--minimized", "a b", "/x"}));
  // /ARGS is there even when the program has no arguments. Anything after it belongs to the
  // program, so it has to stay the last switch.
  EXPECT_EQ(installer_arguments("quiet", {}), (std::vector<std::string>{"/S", "/UPDATE", "/R", "/ARGS"}));
  EXPECT_EQ(installer_arguments("basicUi", {}), (std::vector<std::string>{"/UPDATE", "/ARGS"}));
}
