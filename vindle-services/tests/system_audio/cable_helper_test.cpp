// The cable helper at both ends: its words, its answer file and exit code; the program's side
// with fake helper programs; the quoting for a Windows command line.

#include <sys/stat.h>

#include <fstream>

#include "cable_rig.hpp"

using namespace vindle_test;
using vindle::system_audio::quote_helper_args;

namespace {

constexpr const char* USAGE_ANSWER =
    R"({"error":"usage: --cable create <name>... | rename <instance> <name> | remove <instance>... | install-driver <inf> [<name>...] | remove-driver <instance>..."})";
// The system field is what changes the wording of the errors below: on Windows they name the
// instance id.
constexpr const char* READY_ON_WINDOWS = R"({"system":"windows","driver":{"installed":true,"test_mode":true}})";

// A missing file gives nullopt and an empty one an empty string, so a test can demand that no
// answer was written at all.
std::optional<std::string> file_text(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

struct CliCase {
  std::vector<std::string> words;  // "OUT" stands for the answer file's path
  int exit_code;
  std::optional<std::string> answer;
  // Cases that leave this out run on the default machine; only those about the Windows wording
  // name another.
  const char* world = READY_DRIVER;
};

TEST(CableCli, WordsAnswersAndExitCodes) {
  // The raw string needs the delimiter j because the text itself contains a parenthesis followed
  // by a quote, which would end a plain one.
  const std::string desk =
      R"j({"ok":[{"name":"Desk","playback":"Speakers (Auravindle Desk)","capture":"Microphone (Auravindle Desk)","instance":"ROOT\\MEDIA\\0001"}]})j";
  // Command words are matched in exact case, rename takes exactly two arguments and install-driver
  // needs an inf, while remove with no instance succeeds with an empty list. The --out pair may
  // stand before, between or after the other words. A final --out without a path does not stop the
  // command; there is just no answer file.
  const std::vector<CliCase> cases{
      {{}, 1, std::nullopt},
      {{"--out", "OUT"}, 1, USAGE_ANSWER},
      {{"Create", "A", "--out", "OUT"}, 1, USAGE_ANSWER},
      {{"rename", "ROOT\\MEDIA\\0001", "--out", "OUT"}, 1, USAGE_ANSWER},
      {{"rename", "a", "b", "c", "--out", "OUT"}, 1, USAGE_ANSWER},
      {{"install-driver", "--out", "OUT"}, 1, USAGE_ANSWER},
      {{"remove", "--out", "OUT"}, 0, R"({"ok":[]})"},
      {{"create", "--out", "OUT", "Desk"}, 0, desk},
      {{"--out", "OUT", "create", "Desk"}, 0, desk},
      {{"create", "Desk", "--out"}, 0, std::nullopt},
      // A device's instance id means something to a Windows user only.
      {{"remove", "ROOT\\AUDIO\\0001", "--out", "OUT"}, 1, R"({"error":"that is not one of Auravindle's cables"})"},
      {{"rename", "ROOT\\MEDIA\\0042", "X", "--out", "OUT"}, 1, R"({"error":"that cable is no longer on the sound server"})"},
      {{"remove", "ROOT\\AUDIO\\0001", "--out", "OUT"}, 1, R"({"error":"ROOT\\AUDIO\\0001 is not an Auravindle cable"})",
       READY_ON_WINDOWS},
      {{"rename", "ROOT\\MEDIA\\0042", "X", "--out", "OUT"}, 1, R"({"error":"ROOT\\MEDIA\\0042 is not an Auravindle cable"})",
       READY_ON_WINDOWS},
  };
  for (const CliCase& c : cases) {
    // Each case gets its own machine, so no cable is carried over: both orders of the create words
    // expect the number 0001.
    CableRig rig(c.world);
    vindle_test::TempFolder folder;
    const std::filesystem::path out = std::filesystem::path(folder.path()) / "x.json";
    std::vector<std::string> words = c.words;
    for (std::string& word : words) {
      // The real path is known only now, after the folder is made. The label below is taken from
      // c.words, so a failure shows the case as it stands in the table.
      if (word == "OUT") word = out.string();
    }
    const std::string label = testing::PrintToString(c.words);
    EXPECT_EQ(rig.cables.cable_cli(words), c.exit_code) << label;
    EXPECT_EQ(file_text(out), c.answer) << label;
  }
}

TEST(CableCli, RemoveStopsAtTheFirstFailureAndNonAsciiIsWrittenAsItIs) {
  CableRig rig(READY_DRIVER);
  vindle_test::TempFolder folder;
  const auto out = [&](const char* name) { return (std::filesystem::path(folder.path()) / name).string(); };
  // In this new machine Küche becomes ROOT\MEDIA\0001 and Bad ROOT\MEDIA\0002, the numbers the
  // removal below relies on.
  ASSERT_EQ(rig.cables.cable_cli({"create", "Küche", "Bad", "--out", out("a.json")}), 0);
  EXPECT_NE(file_text(out("a.json"))->find(R"j("name":"Küche","playback":"Speakers (Auravindle Küche)")j"), std::string::npos);
  // 0007 does not exist, so the command fails in the middle. The answer then holds the error only
  // and does not say that 0001 is already gone.
  EXPECT_EQ(rig.cables.cable_cli({"remove", "ROOT\\MEDIA\\0001", "ROOT\\MEDIA\\0007", "ROOT\\MEDIA\\0002", "--out", out("r.json")}), 1);
  EXPECT_EQ(file_text(out("r.json")), R"({"error":"Element not found."})");
  // The first was removed, the one after the failure was not.
  const auto left = rig.cables.list_cables();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].instance, "ROOT\\MEDIA\\0002");
}

TEST(CableCli, TheAnswerFileIsNeverReplacedNorFollowed) {
  CableRig rig(READY_DRIVER);
  vindle_test::TempFolder folder;
  const std::filesystem::path existing = std::filesystem::path(folder.path()) / "old.json";
  const std::filesystem::path target = std::filesystem::path(folder.path()) / "target";
  const std::filesystem::path link = std::filesystem::path(folder.path()) / "link.json";
  std::ofstream(existing) << "keep";
  std::ofstream(target) << "keep";
  // The link points at an existing file, so a write that followed it would change "target".
  std::filesystem::create_symlink(target, link);
  // A remove without instances succeeds whatever the machine holds, which leaves the answer file
  // as the only thing that could go wrong.
  EXPECT_EQ(rig.cables.cable_cli({"remove", "--out", existing.string()}), 0);  // the exit code still tells
  EXPECT_EQ(rig.cables.cable_cli({"remove", "--out", link.string()}), 0);
  EXPECT_EQ(file_text(existing), "keep");
  EXPECT_EQ(file_text(target), "keep");

  const std::filesystem::path fresh = std::filesystem::path(folder.path()) / "new.json";
  EXPECT_EQ(rig.cables.cable_cli({"remove", "--out", fresh.string()}), 0);
  // The word struct is needed because stat is also the name of the function called next.
  struct stat info {};
  ASSERT_EQ(stat(fresh.c_str(), &info), 0);
  // The mask drops the file type bits; what remains must be read and write for the owner and
  // nothing for others.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST(QuoteHelperArgs, WindowsCommandLineTokens) {
  // Each argument is put in quotes, even an empty one, and quotes inside it are dropped.
  // Backslashes at the end are doubled, or the last would escape the closing quote: two become
  // four. Elsewhere they stay single, as in q\"x, where the dropped quote leaves the backslash
  // before x.
  const std::vector<std::pair<std::string, std::string>> cases{
      {"Desktop", "\"Desktop\""},
      {"Game \"voice\"", "\"Game voice\""},
      {"", "\"\""},
      {"C:\\Temp\\", "\"C:\\Temp\\\\\""},
      {"end\\\\", "\"end\\\\\\\\\""},
      {"a\\b", "\"a\\b\""},
      {"q\\\"x", "\"q\\x\""},
  };
  for (const auto& [argument, token] : cases) {
    EXPECT_EQ(quote_helper_args({argument}), std::vector<std::string>{token}) << argument;
  }
}

// The program's side, with a fake helper program in the place of the running executable.
class FakeProgram final : public vindle::linux_platform::ProcessHelperHost {
 public:
  FakeProgram(std::filesystem::path program, std::chrono::milliseconds limit)
      : ProcessHelperHost(limit), program_(std::move(program)) {}
  vindle_core::Result<std::filesystem::path> running_executable() override { return program_; }

 private:
  std::filesystem::path program_;
};

struct HelperProgramCase {
  std::string script;  // shell commands; "$out" is the answer file
  std::optional<std::string> error;
  std::string value;  // the "ok" value as JSON, when no error
};

TEST(RunElevatedHelper, FakeHelperPrograms) {
  // The answer file decides, not the exit code: "exit 0" without an answer is an error, and "exit
  // 1" with an "ok" is a success. An error that is not a string, or JSON that is not an object,
  // gives null. The octal \377 is the byte 0xFF, which is not valid UTF-8 and counts as no report.
  // The case with four %s shows that "A B" arrives as one argument between --cable and --out.
  const std::vector<HelperProgramCase> cases{
      {"exit 0", "the cable helper did not report back", ""},
      {R"(printf '{"error":"boom"}' > "$out")", "boom", ""},
      {R"(printf '{"error":5}' > "$out")", std::nullopt, "null"},
      {R"(printf '[1]' > "$out")", std::nullopt, "null"},
      {R"(printf '{bad' > "$out")", "invalid JSON: parse error at line 1, column 2: syntax error while parsing object key", ""},
      {R"(printf '{"ok":"\377"}' > "$out")", "the cable helper did not report back", ""},
      {R"(printf ' {"ok":[1,2]}\n' > "$out"; exit 1)", std::nullopt, "[1,2]"},
      {R"(printf '{"ok":"%s|%s|%s|%s"}' "$1" "$2" "$3" "$4" > "$out")", std::nullopt, R"("--cable|create|A B|--out")"},
      {"sleep 5", "the cable helper did not report back", ""},
  };
  for (const HelperProgramCase& c : cases) {
    vindle_test::TempFolder folder;
    const std::filesystem::path program = std::filesystem::path(folder.path()) / "helper";
    // The loop goes through the arguments and remembers the one before; when that was --out, the
    // current one is the answer path, which the case's script then uses as "$out".
    std::ofstream(program) << "#!/bin/sh\nfor a; do [ \"$prev\" = --out ] && out=\"$a\"; prev=\"$a\"; done\n" << c.script << "\n";
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);
    CableRig rig("{}");
    // The limit of 300 ms is far below the "sleep 5" of the last case, so that helper runs out of
    // time.
    FakeProgram host(program, std::chrono::milliseconds(300));
    // A second CableSystem over the rig's parts, with the real process host in place of the
    // scripted helper.
    CableSystem cables({*rig.seams.endpoints, rig.defaults, *rig.seams.cable_devices, host, *rig.seams.cable_driver,
                        rig.sleeper, rig.seams.system});
    const auto answer = cables.run_elevated_helper({"create", "A B"});
    if (c.error) {
      ASSERT_FALSE(answer) << c.script;
      // Finding the text at position 0 makes this a prefix test, so a parser message may go on
      // after the expected part.
      EXPECT_EQ(answer.error().rfind(*c.error, 0), 0u) << c.script << ": " << answer.error();
    } else {
      ASSERT_TRUE(answer) << c.script << ": " << answer.error();
      EXPECT_EQ(answer.value().dump(), c.value) << c.script;
    }
  }
}

TEST(RunElevatedHelper, PrivateFolderNamesAndCleanUp) {
  vindle_test::TempFolder runtime;
  // Set before the first run, so that both runs make their folders below this one, where the test
  // can look at them.
  setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
  CableRig rig("{}");
  std::vector<std::filesystem::path> answers;
  // The hook is called before the scripted answer is written. At that moment the private folder
  // must exist with mode 0700, directly below the runtime folder, while the answer file must not
  // exist yet. The local answers collects paths; rig.helper.answers holds the texts to write.
  rig.helper.on_run = [&](const std::vector<std::string>& arguments) {
    answers.push_back(arguments.back());
    struct stat info {};
    ASSERT_EQ(stat(answers.back().parent_path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_EQ(answers.back().parent_path().parent_path(), runtime.path());
    EXPECT_FALSE(std::filesystem::exists(answers.back()));
  };
  rig.helper.answers = {R"({"ok":[]})", R"({"ok":[]})"};
  ASSERT_TRUE(rig.cables.run_elevated_helper({"remove"}));
  ASSERT_TRUE(rig.cables.run_elevated_helper({"remove"}));
  unsetenv("XDG_RUNTIME_DIR");
  ASSERT_EQ(answers.size(), 2u);
  const std::string pid = std::to_string(getpid());
  EXPECT_EQ(answers[0].filename().string().rfind("auravindle-cable-" + pid + "-", 0), 0u);
  // The process id is the same for both runs, so the part after it has to differ.
  EXPECT_NE(answers[0].filename(), answers[1].filename());
  EXPECT_EQ(rig.helper.runs[0], (std::vector<std::string>{"--cable", "remove", "--out", answers[0].string()}));
  // Nothing of either run is left behind.
  EXPECT_TRUE(std::filesystem::is_empty(runtime.path()));
}

}  // namespace
