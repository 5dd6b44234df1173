// The self-update's system calls on Linux: the private folder, new files that never replace
// anything, and the installer started apart from this process.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>

#include <gtest/gtest.h>

#include "linux/linux_update_system.hpp"
#include "vindle_testing/update_fixtures.hpp"

using namespace vindle_test;
using namespace std::chrono_literals;

namespace {

// Waits for a file the installer writes when it has finished.
std::string wait_for_file(const std::filesystem::path& path) {
  // Polls for the file's existence only, so the installer must make it appear complete, which the
  // script below does with a rename.
  for (int i = 0; i < 3000 && !std::filesystem::exists(path); ++i) std::this_thread::sleep_for(10ms);  // 30 s at most
  return read_file(path);
}

}  // namespace

TEST(LinuxUpdateSystem, MakesAPrivateFolderInTmpdir) {
  TempFolder tmp;
  const char* before = std::getenv("TMPDIR");
  // A copy is needed because setenv may invalidate the pointer getenv returned.
  const std::string saved = before ? before : "";
  setenv("TMPDIR", tmp.path().c_str(), 1);
  auto folder = vindle::linux_platform::make_linux_update_system()->make_temp_folder("Auravindle-0.2.0-updater-");
  // Restored before the first assertion, which could leave the test early. A variable that was not
  // set is removed, since an empty one is not the same as none.
  before ? setenv("TMPDIR", saved.c_str(), 1) : unsetenv("TMPDIR");
  ASSERT_TRUE(folder) << folder.error();
  EXPECT_EQ(folder.value().parent_path(), tmp.path());
  // The prefix is followed by six more characters that make the name unique.
  EXPECT_EQ(folder.value().filename().string().size(), std::string("Auravindle-0.2.0-updater-").size() + 6);
  struct stat found {};
  ASSERT_EQ(stat(folder.value().c_str(), &found), 0);
  // Only the owner may read, write or enter the folder.
  EXPECT_EQ(found.st_mode & 0777, 0700u);
}

// Creating a file fails when the name is taken, also when it is taken by a link, and the link's
// target keeps its content. Folders differ: making one that exists already succeeds, as the second
// call for sub shows.
TEST(LinuxUpdateSystem, NewFilesNeverReplaceAFileOrFollowALink) {
  TempFolder tmp;
  const std::filesystem::path dir = tmp.path();
  auto system = vindle::linux_platform::make_linux_update_system();
  write_file(dir / "victim", "keep");
  std::filesystem::create_symlink(dir / "victim", dir / "link");
  for (const char* name : {"victim", "link"}) {
    auto file = system->create_file(dir / name, true);
    ASSERT_FALSE(file) << name;
    EXPECT_EQ(file.error(), "File exists (os error 17)");
  }
  EXPECT_EQ(read_file(dir / "victim"), "keep");
  EXPECT_FALSE(system->make_folder(dir / "link"));  // a link is not a folder to write into
  EXPECT_TRUE(system->make_folder(dir / "sub"));
  EXPECT_TRUE(system->make_folder(dir / "sub"));
}

// The folder holds a link to a folder and a link to a file, both leading outside. Removing it must
// delete the links themselves and leave everything under outside in place.
TEST(LinuxUpdateSystem, RemovesAFolderWithoutFollowingItsLinks) {
  TempFolder tmp;
  const std::filesystem::path dir = tmp.path();
  auto system = vindle::linux_platform::make_linux_update_system();
  std::filesystem::create_directories(dir / "outside/kept");
  write_file(dir / "outside/kept/file", "keep");
  const std::filesystem::path folder = dir / "Auravindle-0.2.0-updater-abcdef";
  std::filesystem::create_directories(folder / "bin/deeper");
  write_file(folder / "bin/deeper/setup.run", "#!/bin/sh\n");
  write_file(folder / "readme", "read me");
  std::filesystem::create_directory_symlink(dir / "outside", folder / "bin/to-folder");
  std::filesystem::create_symlink(dir / "outside/kept/file", folder / "to-file");
  std::filesystem::create_directory_symlink(dir / "outside", dir / "link-to-outside");

  EXPECT_TRUE(system->remove_folder(folder));
  // symlink_status looks at the name itself; exists on the path alone would follow a link and miss
  // a dangling one.
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(folder)));
  // The folder handed over as a link is not one made for an update: nothing is removed.
  EXPECT_FALSE(system->remove_folder(dir / "link-to-outside"));
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "link-to-outside"));
  EXPECT_EQ(read_file(dir / "outside/kept/file"), "keep");
}

TEST(LinuxUpdateSystem, StartsTheInstallerInItsOwnSessionWithNoInputAndNoneOfOurFiles) {
  TempFolder tmp;
  const std::filesystem::path dir = tmp.path();
  // A descriptor without close-on-exec, as a library might leave one.
  const int held = dup2(open("/dev/null", O_RDONLY), 200);
  // The script looks for exactly this number, so any other descriptor would make the check for it
  // meaningless.
  ASSERT_EQ(held, 200);
  auto system = vindle::linux_platform::make_linux_update_system();
  const std::filesystem::path installer = dir / "setup.run";
  {
    auto file = system->create_file(installer, true);
    ASSERT_TRUE(file);
    // cat ends only when the input does, so an installer with an open input would hang here. Field
    // 6 of /proc/<pid>/stat is the session id. The arguments are written last and renamed into
    // place, so once that file exists the others are finished.
    const std::string script = "#!/bin/sh\ncd \"$(dirname \"$0\")\"\n"
                               "cat > input\n"
                               "[ -e /proc/$$/fd/200 ] && echo leaked > fd\n"
                               "cut -d' ' -f6 /proc/$$/stat > session\n"
                               "printf '%s|' \"$@\" > arguments.tmp && mv arguments.tmp arguments\n";
    ASSERT_TRUE(file.value()->write(bytes_of(script)));
    // Linux refuses to execute a file that is still open for writing, so it must be closed before
    // the start.
    ASSERT_TRUE(file.value()->close());
  }
  // The argument with a blank and the one with quotes show that each is passed on as it is, with
  // no shell splitting them.
  ASSERT_TRUE(system->start_installer(installer, {"/P", "/UPDATE", "/R", "/ARGS", "--minimized", "a b", "\"q\""}));
  // Closed only after the start, so that the descriptor was open when the installer's process was
  // made.
  close(held);
  EXPECT_EQ(wait_for_file(dir / "arguments"), "/P|/UPDATE|/R|/ARGS|--minimized|a b|\"q\"|");
  EXPECT_EQ(read_file(dir / "input"), "");
  EXPECT_FALSE(std::filesystem::exists(dir / "fd"));
  EXPECT_NE(std::stol(read_file(dir / "session")), static_cast<long>(getsid(0)));
}

// The sentence comes from the system's error number, and the failure reaches the caller even
// though it is the new program that could not be run.
TEST(LinuxUpdateSystem, AFailedStartGivesTheSystemsSentence) {
  TempFolder tmp;
  auto system = vindle::linux_platform::make_linux_update_system();
  auto missing = system->start_installer(tmp.path() + "/missing.run", {});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
  write_file(tmp.path() + "/plain.run", "#!/bin/sh\n");  // not executable
  auto refused = system->start_installer(tmp.path() + "/plain.run", {});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Permission denied (os error 13)");
}
