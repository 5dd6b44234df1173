// The driver package logic over a fake Windows folder: registry values, the published packages
// of the INF folder in both encodings, and a fake pnputil that logs its calls.

#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "system_audio/cable_driver.hpp"
#include "vindle_core/json_write.hpp"
#include "vindle_services/record_info.hpp"
#include "vindle_testing/process.hpp"
#include "vindle_testing/temp_folder.hpp"

using namespace vindle;
using vindle::system_audio::PackageDriver;

namespace {

// A Windows folder in a test folder; the registry is a map; tools are shell scripts.
class FolderDriverStore final : public DriverStore {
 public:
  // With INF in place from the start, a store with nothing published lists as an empty folder, not
  // as a failed listing. System32 is made only by pnputil(), so until that is called run_tool
  // finds no program there.
  FolderDriverStore() { std::filesystem::create_directories(windows_folder() / "INF"); }

  std::filesystem::path windows_folder() override { return std::filesystem::path(temp_.path()) / "Windows"; }
  std::optional<std::uint32_t> read_registry_number(const std::string& key, const std::string& value) override {
    // Key and value name are joined into one flat map key, so tests must fill the maps with the
    // full path, as START_OPTIONS does. An entry not in the map reads as a missing registry value.
    const auto found = numbers.find(key + "\\" + value);
    return found == numbers.end() ? std::nullopt : std::optional(found->second);
  }
  std::optional<RegistryText> read_registry_text(const std::string& key, const std::string& value,
                                                 std::uint32_t max_bytes) override {
    const auto found = texts.find(key + "\\" + value);
    // A value over the limit is answered like a missing one. The reported byte_size counts here,
    // not the buffer's length, so a test can set the two apart.
    if (found == texts.end() || found->second.byte_size > max_bytes) return std::nullopt;
    return found->second;
  }
  std::optional<std::vector<std::string>> list_folder(const std::filesystem::path& folder) override {
    std::error_code error;
    std::vector<std::string> names;
    // If the folder cannot be opened, the iterator equals the end and the loop body never runs;
    // the error code is what tells that from an empty folder.
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) names.push_back(entry.path().filename());
    if (error) return std::nullopt;
    std::sort(names.begin(), names.end());  // a stable listing order for the tests
    return names;
  }
  std::optional<std::string> read_file(const std::filesystem::path& path) override {
    std::ifstream file(path, std::ios::binary);
    if (!file) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  }
  vindle_core::Result<ProcessOutput> run_tool(const std::filesystem::path& program,
                                              const std::vector<std::string>& arguments) override {
    if (!std::filesystem::exists(program)) return vindle_core::fail("The system cannot find the file specified. (os error 2)");
    const auto ended = vindle_test::run_to_end(program, arguments, {});
    // Windows exit codes have 32 bits: a script states one in its last line, "exit-code N".
    const auto last = ended.out.rfind("exit-code ");
    // Without the marker the process's own exit code and its whole output are passed on. The
    // marker is needed because a POSIX exit status keeps 8 bits: 3010 would arrive as 194.
    if (last == std::string::npos) return ProcessOutput{ended.exit_code, ended.out};
    // The marker is ten characters long, so the number starts at last + 10, and stoi stops at the
    // newline after it. The output is cut before the marker: "echo exit-code 3010" gives code 3010
    // and empty output.
    return ProcessOutput{std::stoi(ended.out.substr(last + 10)), ended.out.substr(0, last)};
  }

  void publish(const std::string& name, const std::string& bytes) {
    std::ofstream(windows_folder() / "INF" / name, std::ios::binary) << bytes;
  }
  // pnputil.exe: logs its arguments one line per call, then runs `script` (a shell snippet that
  // sees the arguments).
  void pnputil(const std::string& script) {
    const auto tool = windows_folder() / "System32" / "pnputil.exe";
    std::filesystem::create_directories(tool.parent_path());
    // "$*" joins the arguments with spaces, so the log does not show where one argument ends. It
    // is appended to, which keeps calls in order, even across a later pnputil() that replaces the
    // script. The temporary stream closes at the end of the statement, so the script is complete
    // before it is run.
    std::ofstream(tool) << "#!/bin/sh\nprintf '%s\\n' \"$*\" >> \"" << log_path().string() << "\"\n" << script << "\n";
    std::filesystem::permissions(tool, std::filesystem::perms::owner_all);
  }
  std::filesystem::path log_path() const { return std::filesystem::path(temp_.path()) / "pnputil.log"; }
  std::string log() const {
    // A log that was never written reads as an empty string, which is how the tests see that
    // pnputil was not run.
    std::ifstream file(log_path());
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  }
  void set_start_options(const std::u16string& text, std::optional<std::uint32_t> byte_size = std::nullopt) {
    // The stored text ends in a zero unit, and the default size counts it at two bytes a unit:
    // "TESTSIGNING" has 11 letters, so 24 bytes. Passing another byte_size changes the reported
    // size only, not the buffer.
    std::u16string buffer = text + u'\0';
    texts[START_OPTIONS] = RegistryText{buffer, byte_size.value_or(static_cast<std::uint32_t>(buffer.size() * 2))};
  }

  static constexpr const char* START_OPTIONS = "SYSTEM\\CurrentControlSet\\Control\\SystemStartOptions";
  std::map<std::string, std::uint32_t> numbers;
  std::map<std::string, RegistryText> texts;

 private:
  vindle_test::TempFolder temp_;
};

std::string utf16le(std::u16string_view text, bool mark) {
  std::string bytes = mark ? "\xFF\xFE" : "";
  for (char16_t unit : text) {
    // Low byte first, then high byte. A character outside the BMP is already two units in the
    // input and is written as two.
    bytes += static_cast<char>(unit & 0xFF);
    bytes += static_cast<char>(unit >> 8);
  }
  return bytes;
}

TEST(CableDriver, TestSigningFromTheStartOptions) {
  // The word must stand alone, in upper or lower case. Space, tab and the no-break space U+00A0
  // separate words, while "TESTSIGNING=ON" is a different word and does not count.
  const std::vector<std::pair<std::u16string, bool>> cases{
      {u" NOEXECUTE=OPTIN  TESTSIGNING", true},
      {u"noexecute=optin testsigning", true},
      {u"TESTSIGNING=ON", false},
      {u"NOEXECUTE=OPTIN\tTESTSIGNING\u00A0DEBUG", true},
      {u"", false},
  };
  for (const auto& [text, on] : cases) {
    FolderDriverStore store;
    store.set_start_options(text);
    EXPECT_EQ(PackageDriver(store).test_signing_on(), on) << std::string(text.begin(), text.end());
  }
  FolderDriverStore store;
  EXPECT_FALSE(PackageDriver(store).test_signing_on());  // no value
  // The last unit within the reported size is taken for the terminating zero.
  store.set_start_options(u"TESTSIGNING", 22);
  // 22 bytes are 11 units; with the last one dropped, "TESTSIGNIN" remains, which is not the word.
  EXPECT_FALSE(PackageDriver(store).test_signing_on());
  // 24 bytes are 12 units, and the twelfth is the zero that set_start_options appended, so the
  // whole word is left.
  store.set_start_options(u"TESTSIGNING", 24);
  EXPECT_TRUE(PackageDriver(store).test_signing_on());
}

TEST(CableDriver, StatusWithAndWithoutSecureBoot) {
  FolderDriverStore store;
  vindle_test::TempFolder app;
  // Without the registry value secure_boot is null, not false: "not known" is kept apart from
  // "off".
  EXPECT_EQ(vindle_core::to_json_text(PackageDriver(store).check_driver(app.path())),
            R"({"installed":false,"test_mode":false,"secure_boot":null,"bundled":false})");
  store.numbers["SYSTEM\\CurrentControlSet\\Control\\SecureBoot\\State\\UEFISecureBootEnabled"] = 1;
  store.set_start_options(u"TESTSIGNING");
  store.publish("oem4.inf", "[Strings]\nHw=\"ROOT\\AuravindleCable\"\n");
  std::filesystem::create_directories(std::filesystem::path(app.path()) / "driver");
  std::ofstream(std::filesystem::path(app.path()) / "driver" / "SimpleAudioSample.inf") << "[Version]\n";
  EXPECT_EQ(vindle_core::to_json_text(PackageDriver(store).check_driver(app.path())),
            R"({"installed":true,"test_mode":true,"secure_boot":true,"bundled":true})");
  store.numbers["SYSTEM\\CurrentControlSet\\Control\\SecureBoot\\State\\UEFISecureBootEnabled"] = 0;
  // Comparing with false holds only when a value is present, so this also proves that a stored 0
  // does not read as null.
  EXPECT_EQ(PackageDriver(store).check_driver(app.path()).secure_boot, false);
}

TEST(CableDriver, PublishedPackagesInBothEncodings) {
  FolderDriverStore store;
  store.publish("oem3.inf", utf16le(u"[Device]\r\n%Cable%=Install,Root\\AuravindleCable\r\n", true));
  store.publish("OEM7.INF", "HW=ROOT\\AURAVINDLECABLE\n");
  store.publish("oem8.inf", utf16le(u"Root\\AuravindleCable", false));  // no mark: read as UTF-8, no match
  store.publish("oem9.inf", "[Version]\nClass=Display\n");
  store.publish("other.inf", "Root\\AuravindleCable");
  // The mark is written by hand and one byte added after the text, which makes the byte count odd;
  // the id before it must still be found.
  store.publish("oem10.inf", "\xFF\xFE" + utf16le(u"Root\\AuravindleCable", false) + "x");  // odd last byte ignored
  // The names come back in lower case but in listing order, which was sorted before that:
  // "OEM7.INF" leads because capitals sort before small letters, and "oem10.inf" precedes
  // "oem3.inf" because '1' sorts before '3'. oem9.inf lacks the id, and other.inf has it but not
  // an oem name.
  EXPECT_EQ(PackageDriver(store).published_driver_packages(), (std::vector<std::string>{"oem7.inf", "oem10.inf", "oem3.inf"}));
}

TEST(CableDriver, AddingThePackage) {
  {
    FolderDriverStore store;
    // This pnputil would succeed, so the error and the empty log together show that test mode is
    // checked before the tool is started.
    store.pnputil("exit 0");
    EXPECT_EQ(PackageDriver(store).install_driver_package("C:\\app\\driver\\SimpleAudioSample.inf").error(),
              "Windows can't load the Auravindle cable driver: test mode is off, so it was not installed");
    EXPECT_EQ(store.log(), "");
  }
  {
    FolderDriverStore store;
    store.set_start_options(u"TESTSIGNING");
    // 3010 counts as success like 0. No package is published here, so the result rests on the exit
    // code alone.
    store.pnputil("echo exit-code 3010");
    EXPECT_TRUE(PackageDriver(store).install_driver_package("C:\\app\\driver\\SimpleAudioSample.inf"));
    EXPECT_EQ(store.log(), "/add-driver C:\\app\\driver\\SimpleAudioSample.inf /install\n");
  }
  {
    FolderDriverStore store;
    store.set_start_options(u"TESTSIGNING");
    // The output has a banner, blank lines, CRLF ends and trailing spaces. The expected message
    // leaves out the banner and the blank lines, trims each line and joins the rest with single
    // spaces.
    store.pnputil("printf 'Microsoft PnP Utility\\r\\n\\r\\nAdding driver package:  x.inf\\r\\n  Failed.  \\r\\nAccess is denied.\\r\\n\\n'; exit 5");
    EXPECT_EQ(PackageDriver(store).install_driver_package("x.inf").error(),
              "the Auravindle cable driver was not installed (pnputil exit code 5: Adding driver package:  x.inf Failed. "
              "Access is denied.)");
    // The script still exits with 5; the package now in the INF folder is the only change and
    // turns the failure into success.
    store.publish("oem2.inf", "Root\\AuravindleCable");
    EXPECT_TRUE(PackageDriver(store).install_driver_package("x.inf"));  // one is there, whatever pnputil says
  }
  {
    FolderDriverStore store;
    // Test mode has to be on to get as far as the tool. pnputil() was not called, so the program
    // does not exist and run_tool itself fails.
    store.set_start_options(u"TESTSIGNING");
    EXPECT_EQ(PackageDriver(store).install_driver_package("x.inf").error(),
              "could not run pnputil: The system cannot find the file specified. (os error 2)");
  }
}

TEST(CableDriver, DeletingEveryPackage) {
  FolderDriverStore store;
  store.pnputil("echo nothing to do");
  EXPECT_TRUE(PackageDriver(store).remove_driver_packages());
  EXPECT_EQ(store.log(), "");  // nothing published: nothing run

  store.publish("oem1.inf", "Root\\AuravindleCable");
  store.publish("oem2.inf", "Root\\AuravindleCable");
  // The package name is the second argument, after /delete-driver. Removing oem1.inf fails with
  // exit code 1; for another name the script reports 3010.
  store.pnputil("case \"$2\" in oem1.inf) echo 'Deleting failed'; echo 'In use.'; exit 1;; esac; echo exit-code 3010");
  // Only oem1.inf is named, so 3010 counts as success here too. The fake leaves both files in the
  // INF folder, which shows that the verdict comes from the exit codes.
  EXPECT_EQ(PackageDriver(store).remove_driver_packages().error(),
            "the Auravindle cable driver was not fully removed (oem1.inf: exit code 1: Deleting failed In use.)");
  // The second package is still tried after the first has failed.
  EXPECT_EQ(store.log(), "/delete-driver oem1.inf /uninstall /force\n/delete-driver oem2.inf /uninstall /force\n");
}

}  // namespace
