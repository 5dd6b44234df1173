// The running check: image names, the line matcher, and the real process table.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "linux/linux_platform.hpp"
#include "vindle_testing/temp_folder.hpp"
#include "voicemeeter/running_check.hpp"

using namespace vindle;
using voicemeeter::image_name;
using voicemeeter::lists_voicemeeter;

namespace {

class FixedProcessTable final : public ProcessTable {
 public:
  explicit FixedProcessTable(std::optional<std::vector<ProcessEntry>> processes) : processes_(std::move(processes)) {}
  std::optional<std::vector<ProcessEntry>> list_processes() override { return processes_; }

 private:
  std::optional<std::vector<ProcessEntry>> processes_;
};

}  // namespace

TEST(VoicemeeterRunning, LineMatcher) {
  const std::pair<std::string, bool> cases[] = {
      {"\"VoiceMeeterPro.exe\",\"4242\",\"Console\",\"1\",\"30,000 K\"", true},
      {"\"System\",\"4\"\r\n\"voicemeeter8x64.exe\",\"77\"\r\n", true},  // CRLF lines
      {"\"System\",\"4\"\n\"VOICEMEETER.EXE\",\"5\"", true},            // the last line needs no line feed
      {"\"voicemeeter\"", true},
      {" \"voicemeeter.exe\",\"5\"", false},  // a blank before the quote
      {"voicemeeter.exe,5", false},
      {"\"audiodg.exe\",\"5\"\n\"my voicemeeter.exe\",\"6\"", false},
      {"\"\xe2\x80\x8bvoicemeeter.exe\"", false},
      {"\"voicemeete\xff\"", false},
      {"\r\n\n", false},
      {"", false},
  };
  for (const auto& [listing, running] : cases) EXPECT_EQ(lists_voicemeeter(listing), running) << listing;
}

TEST(VoicemeeterRunning, ImageNames) {
  const struct {
    ProcessEntry process;
    const char* image;
  } cases[] = {
      {{1, "/opt/tools/VoiceMeeterPro.exe", "VoiceMeeterPro."}, "VoiceMeeterPro.exe"},
      {{2, "C:\\Program Files (x86)\\VB\\Voicemeeter\\voicemeeter8x64.exe", "voicemeeter8x64"}, "voicemeeter8x64.exe"},
      {{3, "bash", "bash"}, "bash"},
      {{4, "", "kworker/0:1"}, "kworker/0:1"},  // kernel threads have no command line
      {{5, "/usr/bin/", "odd"}, "odd"},
  };
  for (const auto& c : cases) EXPECT_EQ(image_name(c.process), c.image) << c.process.first_argument;
}

TEST(VoicemeeterRunning, OverAProcessTable) {
  FixedProcessTable wine({{{10, "/usr/bin/bash", "bash"}, {11, "Z:\\apps\\voicemeeterpro.exe", "voicemeeterpro."}}});
  EXPECT_TRUE(voicemeeter::voicemeeter_is_running(wine));
  FixedProcessTable others({{{10, "/usr/bin/bash", "bash"}, {12, "/opt/my-voicemeeter", "my-voicemeeter"}}});
  EXPECT_FALSE(voicemeeter::voicemeeter_is_running(others));
  FixedProcessTable unreadable(std::nullopt);
  EXPECT_FALSE(voicemeeter::voicemeeter_is_running(unreadable));
}

// The real table shows a process by the name of the file it was started from. (A name that the
// running check would match is left to the command's system test, which must see it end.)
TEST(VoicemeeterRunning, TheRealProcessTableShowsTheStartedFilesName) {
  vindle_test::TempFolder temp;
  const std::string program = temp.path() + "/Renamed Sleep.exe";
  std::filesystem::copy_file("/bin/sleep", program);
  const auto table = linux_platform::make_proc_process_table();

  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    execl(program.c_str(), program.c_str(), "30", static_cast<char*>(nullptr));
    _exit(127);
  }
  const auto image_of_child = [&]() -> std::string {
    const auto processes = table->list_processes();
    if (!processes) return "no table";
    for (const ProcessEntry& process : *processes) {
      if (process.pid == static_cast<std::uint32_t>(child)) return image_name(process);
    }
    return "not listed";
  };
  // The child shows its new name once exec is done.
  std::string image = image_of_child();
  for (int attempt = 0; attempt < 200 && image != "Renamed Sleep.exe"; ++attempt) {
    usleep(10'000);
    image = image_of_child();
  }
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  EXPECT_EQ(image, "Renamed Sleep.exe");
  EXPECT_EQ(image_of_child(), "not listed");
}
