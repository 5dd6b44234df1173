// The XDG sign-in entry and settings files on a real file system, under a configuration folder
// of the test's own.

#include <glib.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "linux/linux_system_audio.hpp"
#include "linux/xdg_autostart.hpp"
#include "vindle_testing/temp_folder.hpp"

namespace {

using vindle::linux_platform::desktop_exec_line;

// Sets an environment variable for the test's length (unset: nullopt).
class ScopedEnv {
 public:
  // The old value is copied into old_ before anything is set, because the pointer getenv returns
  // may stop being valid once setenv or unsetenv changes the same variable.
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      setenv(name, value->c_str(), 1);
    } else {
      unsetenv(name);
    }
  }
  // Puts back the exact earlier state: a variable that was not set before is unset again, not left
  // as an empty string. Several guards in one test unwind in reverse order of their declaration.
  ~ScopedEnv() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  // Kept as a bare pointer, so the name must outlive the guard; the string literals used here do.
  const char* name_;
  std::optional<std::string> old_;
};

// A file that cannot be opened reads as an empty string, so a comparison with the expected text
// fails instead of throwing.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

void write_file(const std::filesystem::path& path, const std::string& text) {
  // The temporary stream closes at the end of the statement, so the text is on disk before the
  // caller goes on.
  std::ofstream(path, std::ios::binary) << text;
}

// A string value of the entry as the desktop reads it.
std::string string_of_entry(const std::filesystem::path& entry, const char* key) {
  GKeyFile* file = g_key_file_new();
  // Stays null when the file does not load or the key is missing; the caller then sees "(none)",
  // and g_free accepts null.
  gchar* value = nullptr;
  if (g_key_file_load_from_file(file, entry.c_str(), G_KEY_FILE_NONE, nullptr)) {
    value = g_key_file_get_string(file, G_KEY_FILE_DESKTOP_GROUP, key, nullptr);
  }
  g_key_file_free(file);
  std::string text = value ? value : "(none)";
  g_free(value);
  return text;
}

// The argument vector a desktop reads out of the entry (as GLib does): the key file's escapes, the shell-like
// quoting, then "%%" as a literal percent.
std::vector<std::string> argv_of_entry(const std::filesystem::path& entry) {
  // Undoes the layers in the reverse order of writing. For the program /opt/a"b the entry holds
  // "/opt/a\\"b"; the key file turns the two backslashes into one, and the shell parse then turns
  // the escaped quote into a plain one.
  GKeyFile* file = g_key_file_new();
  GError* error = nullptr;
  gchar* exec = nullptr;
  if (g_key_file_load_from_file(file, entry.c_str(), G_KEY_FILE_NONE, &error)) {
    exec = g_key_file_get_string(file, G_KEY_FILE_DESKTOP_GROUP, G_KEY_FILE_DESKTOP_KEY_EXEC, &error);
  }
  g_key_file_free(file);
  // Null after either a failed load or a missing key. The second call runs only when the first
  // succeeded, so error is still null when it is passed on, as GLib requires, and is set once
  // here.
  if (!exec) {
    ADD_FAILURE() << "the desktop cannot read " << entry << ": " << error->message;
    g_error_free(error);
    return {};
  }
  const std::string commandline = exec;
  g_free(exec);
  gchar** words = nullptr;
  if (!g_shell_parse_argv(commandline.c_str(), nullptr, &words, &error)) {
    ADD_FAILURE() << "Exec does not parse: " << error->message;
    g_error_free(error);
    return {};
  }
  std::vector<std::string> argv;
  for (gchar** word = words; *word; ++word) {
    std::string text = *word;
    // Erases one percent of a pair and searches on from behind the one kept, so "%%%%" becomes
    // "%%" and not a single "%".
    for (std::size_t at = text.find("%%"); at != std::string::npos; at = text.find("%%", at + 1)) text.erase(at, 1);
    argv.push_back(text);
  }
  g_strfreev(words);
  return argv;
}

}  // namespace

TEST(XdgAutostart, ExecLineEscapes) {
  // The expected lines are raw strings, so each backslash is one in the file. Quoting puts one
  // backslash before a quote, backtick, dollar or backslash, and the key file then doubles every
  // backslash: $ becomes \\$ and a single backslash becomes four. A tab becomes the two characters
  // \t, while a line feed or carriage return gives no line at all.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases{
      {"/usr/bin/auravindle", R"("/usr/bin/auravindle" --minimized)"},
      {"/opt/Aura Vindle/auravindle", R"("/opt/Aura Vindle/auravindle" --minimized)"},
      {"/opt/a\"b", R"("/opt/a\\"b" --minimized)"},
      {"/opt/a`b$c", R"("/opt/a\\`b\\$c" --minimized)"},
      {"/opt/a\\b", R"("/opt/a\\\\b" --minimized)"},
      {"/opt/100%/x", R"("/opt/100%%/x" --minimized)"},
      {"/opt/a\tb", R"("/opt/a\tb" --minimized)"},
      {"/opt/a\nb", std::nullopt},
      {"/opt/a\rb", std::nullopt},
  };
  for (const auto& [path, line] : cases) EXPECT_EQ(desktop_exec_line(path, {"--minimized"}), line) << path;
}

// Round trip through GLib's own parsers, so the test checks what a desktop would run and not just
// the text written.
TEST(XdgAutostart, TheDesktopStartsExactlyTheProgram) {
  vindle_test::TempFolder home;
  ScopedEnv config("XDG_CONFIG_HOME", home.path());
  auto store = vindle::linux_platform::make_xdg_autostart();
  const std::filesystem::path entry = std::filesystem::path(home.path()) / "autostart" / "app.auravindle.Auravindle.desktop";
  for (const std::string program : {"/usr/bin/auravindle", "/opt/my \"best\" $HOME `x` \\ 100% mixer/auravindle",
                                    "/opt/tab\there/ünï/auravindle"}) {
    ASSERT_TRUE(store->write_entry(program, {"--minimized"})) << program;
    EXPECT_EQ(argv_of_entry(entry), (std::vector<std::string>{program, "--minimized"}));
    // TryExec is one plain path: only the key file's escapes are undone here, so shell quoting or
    // a doubled percent in it would show up as a difference.
    EXPECT_EQ(string_of_entry(entry, G_KEY_FILE_DESKTOP_KEY_TRY_EXEC), program);
  }
  EXPECT_FALSE(store->write_entry("/opt/line\nbreak", {"--minimized"}));
  EXPECT_EQ(argv_of_entry(entry).front(), "/opt/tab\there/ünï/auravindle");  // the old entry stays whole
}

TEST(XdgAutostart, WriteQueryRemove) {
  vindle_test::TempFolder home;
  // Unset, so that the store has to fall back to the folder under HOME.
  ScopedEnv config("XDG_CONFIG_HOME", std::nullopt);
  ScopedEnv user_home("HOME", home.path());  // the default folder: ~/.config
  auto store = vindle::linux_platform::make_xdg_autostart();
  const std::filesystem::path folder = std::filesystem::path(home.path()) / ".config" / "autostart";
  EXPECT_FALSE(store->entry_exists());
  EXPECT_TRUE(store->remove_entry());  // nothing to remove
  ASSERT_TRUE(store->write_entry("/usr/bin/auravindle", {"--minimized"}));
  EXPECT_TRUE(store->entry_exists());
  EXPECT_EQ(read_file(folder / "app.auravindle.Auravindle.desktop"),
            "[Desktop Entry]\nType=Application\nName=Auravindle\nIcon=app.auravindle.Auravindle\n"
            "TryExec=/usr/bin/auravindle\nExec=\"/usr/bin/auravindle\" --minimized\n");
  // Written through a temporary file that does not stay behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), std::filesystem::directory_iterator()), 1);
  EXPECT_TRUE(store->remove_entry());
  EXPECT_FALSE(store->entry_exists());
  // is_empty throws for a missing folder, so this also shows that removal takes the entry and
  // leaves the folder.
  EXPECT_TRUE(std::filesystem::is_empty(folder));
}

TEST(XdgAutostart, TheEntryOfAnEarlierVersionCountsUntilReplacedOrRemoved) {
  vindle_test::TempFolder home;
  ScopedEnv config("XDG_CONFIG_HOME", home.path());
  auto store = vindle::linux_platform::make_xdg_autostart();
  const std::filesystem::path folder = std::filesystem::path(home.path()) / "autostart";
  const std::string earlier = "[Desktop Entry]\nType=Application\nName=Auravindle\nExec=/opt/old/auravindle --minimized\n";
  std::filesystem::create_directories(folder);
  // The first round replaces the old file by a new entry and removes that; the second removes the
  // old file directly. Each round ends with an empty folder, which the next one needs.
  for (const bool replaced : {true, false}) {
    write_file(folder / "auravindle.desktop", earlier);
    EXPECT_TRUE(store->entry_exists());
    if (replaced) {
      ASSERT_TRUE(store->write_entry("/usr/bin/auravindle", {"--minimized"}));
      EXPECT_FALSE(std::filesystem::exists(folder / "auravindle.desktop"));  // not started twice at sign-in
      EXPECT_TRUE(store->entry_exists());
    }
    EXPECT_TRUE(store->remove_entry());
    EXPECT_FALSE(store->entry_exists());
    EXPECT_TRUE(std::filesystem::is_empty(folder));
  }
}

TEST(XdgSettingsFiles, ReplacedWholeInTheConfigurationFolder) {
  vindle_test::TempFolder home;
  ScopedEnv config("XDG_CONFIG_HOME", home.path() + "/config");
  auto files = vindle::linux_platform::make_xdg_settings_files();
  EXPECT_EQ(files->read("previous-defaults.json"), std::nullopt);
  ASSERT_TRUE(files->write("previous-defaults.json", "{\n  \"a\": {}\n}"));
  // Shorter than the first text, so a write over the old bytes without truncation would leave a
  // tail that the comparison below finds.
  ASSERT_TRUE(files->write("previous-defaults.json", "{}"));
  const std::filesystem::path folder = std::filesystem::path(home.path()) / "config" / "Auravindle";
  EXPECT_EQ(read_file(folder / "previous-defaults.json"), "{}");
  EXPECT_EQ(files->read("previous-defaults.json"), "{}");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), std::filesystem::directory_iterator()), 1);
}

TEST(XdgSettingsFiles, NoFolderMeansAFailedWriteAndAnEmptyRead) {
  {
    // The inner block ends these two guards before the second half sets the same variables to
    // other values.
    ScopedEnv config("XDG_CONFIG_HOME", std::nullopt);
    ScopedEnv user_home("HOME", std::nullopt);
    auto files = vindle::linux_platform::make_xdg_settings_files();
    EXPECT_EQ(files->read("previous-defaults.json"), std::nullopt);
    const auto written = files->write("previous-defaults.json", "{}");
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), "neither XDG_CONFIG_HOME nor HOME names a folder, so there is no place for the settings");
    EXPECT_FALSE(vindle::linux_platform::make_xdg_autostart()->write_entry("/usr/bin/auravindle", {}));
  }
  // A relative XDG_CONFIG_HOME is ignored, as the rules say; a file where the folder should be
  // is the system's error.
  vindle_test::TempFolder home;
  // A plain file takes the name of the default configuration folder, so the settings folder cannot
  // be created below it.
  std::ofstream(home.path() + "/.config") << "not a folder";
  ScopedEnv config("XDG_CONFIG_HOME", "relative/config");
  ScopedEnv user_home("HOME", home.path());
  const auto written = vindle::linux_platform::make_xdg_settings_files()->write("previous-defaults.json", "{}");
  ASSERT_FALSE(written);
  // Only the start of the error suffix is compared, leaving the system's error number open.
  EXPECT_NE(written.error().find("(os error "), std::string::npos) << written.error();
}
