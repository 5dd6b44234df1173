// The settings-file finder over real temporary folders through the Linux file layer; only the
// environment variables and the account name are given by the test.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>

#include <gtest/gtest.h>

#include "linux/linux_platform.hpp"
#include "vindle_testing/temp_folder.hpp"
#include "voicemeeter/search_folders.hpp"
#include "voicemeeter/settings_files.hpp"

using namespace vindle;
namespace fs = std::filesystem;

namespace {

// The text is plain ASCII, so the tests can widen it to UTF-16 or put bytes around it without
// changing its meaning. The root element's mixed case matters: the lower.xml row below has the
// same name in lower case and is not found.
const std::string SETTINGS = "<?xml version=\"1.0\"?>\n<VBAudioVoicemeeterSettings>\n</VBAudioVoicemeeterSettings>\n";

// The Linux files with a chosen environment and account.
class TestUserFiles final : public UserFiles {
 public:
  explicit TestUserFiles(std::map<std::string, std::string> variables, std::string account = "tester")
      : variables_(std::move(variables)), account_(std::move(account)) {}

  // A name missing from the map answers nullopt, while a name mapped to "" answers an empty
  // string. Tests can therefore set a variable to nothing, as APPDATA is further down, and not
  // only leave it out.
  std::optional<std::string> environment(const std::string& name) override {
    const auto found = variables_.find(name);
    return found == variables_.end() ? std::nullopt : std::optional<std::string>(found->second);
  }
  std::string account_name() override { return account_; }
  // The file calls pass straight to the real layer, so sizes, times, links and FIFOs behave as
  // they do on disk.
  std::optional<std::vector<FolderEntry>> list_folder(const std::string& folder) override {
    return real_->list_folder(folder);
  }
  std::optional<std::string> read_file(const std::string& path, std::size_t limit) override {
    return real_->read_file(path, limit);
  }
  std::optional<std::string> canonical_path(const std::string& path) override { return real_->canonical_path(path); }

 private:
  std::map<std::string, std::string> variables_;
  std::string account_;
  std::unique_ptr<UserFiles> real_ = linux_platform::make_linux_user_files();
};

// Keeps one temporary folder and builds full paths in it, so expected results can be written with
// the same path() call that placed the files. Tests pass root() to the finder as HOME or
// USERPROFILE.
class Home {
 public:
  // Joins by text only: nothing has to exist, and dots stay, so path("Docs/..") keeps its "..". An
  // absolute argument would replace the temporary root.
  std::string path(const std::string& relative) const { return (fs::path(temp_.path()) / relative).string(); }
  const std::string& root() const { return temp_.path(); }

  // Writes the bytes and sets the last-write time (seconds since 1970, as `touch -d` would).
  std::string file(const std::string& relative, std::string_view bytes, std::int64_t modified = 1'700'000'000) const {
    const std::string full = path(relative);
    fs::create_directories(fs::path(full).parent_path());
    // The stream is a temporary that closes at the end of this statement. The bytes must be
    // written out before the time is set, or a later flush would move the time to now.
    std::ofstream(full, std::ios::binary) << bytes;
    // Entry 0 is the access time and entry 1 the last-write time. The seconds are signed, which
    // lets a test ask for a date before 1970.
    const timespec times[2] = {{modified, 0}, {modified, 0}};
    EXPECT_EQ(utimensat(AT_FDCWD, full.c_str(), times, 0), 0) << full;
    return full;
  }

 private:
  vindle_test::TempFolder temp_;
};

// Keeps the order it is given, so comparing the result with a list checks the sorting as well as
// the content.
std::vector<std::string> paths_of(const std::vector<VoicemeeterFile>& files) {
  std::vector<std::string> paths;
  for (const VoicemeeterFile& file : files) paths.push_back(file.path);
  return paths;
}

}  // namespace

TEST(VoicemeeterFinder, NoVariablesNoFiles) {
  // The account name is still "tester" here, which shows that an account alone yields no folder.
  TestUserFiles files({});
  EXPECT_TRUE(voicemeeter::voicemeeter_folders(files).empty());
  EXPECT_TRUE(voicemeeter::find_voicemeeter_files(files).empty());
}

TEST(VoicemeeterFinder, NameSizeTextAndMarkerTests) {
  Home home;
  std::string exactly_limit = SETTINGS;
  // 0x3FFFFF is 4,194,303 bytes, one less than 4 MiB. Padding with spaces leaves the marker and
  // the encoding valid, so size alone separates this file from the next one, which is exactly 4
  // MiB and is refused.
  exactly_limit.resize(0x3FFFFF, ' ');
  std::string one_more = exactly_limit + " ";
  std::string utf16;
  // An ASCII character followed by a zero byte is its UTF-16 little-endian form; the table row
  // puts the FF FE mark in front.
  for (char c : SETTINGS) utf16 += std::string{c, '\0'};
  const struct {
    std::string name;
    std::string bytes;
    bool found;
  } cases[] = {
      {"Desktop/Upper.XML", SETTINGS, true},
      {"Desktop/copy.xml.old", SETTINGS, false},
      {"Desktop/.xml", SETTINGS, false},
      {"Desktop/..xml", SETTINGS, true},  // the name does not begin with its only dot
      {"Desktop/plain", SETTINGS, false},
      {"Desktop/limit.xml", exactly_limit, true},
      {"Desktop/over.xml", one_more, false},
      {"Desktop/utf16.xml", "\xff\xfe" + utf16, false},
      {"Desktop/latin1.xml", SETTINGS + "caf\xe9", false},
      {"Desktop/bom.xml", "\xef\xbb\xbf" + SETTINGS, true},
      {"Desktop/lower.xml", "<vbaudiovoicemeetersettings>", false},
      {"Desktop/Old/nested.xml", SETTINGS, false},  // sub-folders are not searched
  };
  for (const auto& c : cases) home.file(c.name, c.bytes);
  // A folder whose name passes the name test; it must not be answered as a file.
  fs::create_directories(home.path("Desktop/folder.xml"));

  TestUserFiles files({{"USERPROFILE", home.root()}});
  const auto found = voicemeeter::find_voicemeeter_files(files);
  std::set<std::string> found_paths;
  for (const VoicemeeterFile& file : found) found_paths.insert(file.path);
  for (const auto& c : cases) EXPECT_EQ(found_paths.count(home.path(c.name)), c.found ? 1u : 0u) << c.name;
  // The four are Upper.XML, ..xml, limit.xml and bom.xml. The total also catches an answer that no
  // row names, such as folder.xml.
  EXPECT_EQ(found.size(), 4u);
  for (const VoicemeeterFile& file : found) {
    if (file.path.ends_with("bom.xml")) {
      EXPECT_EQ(file.xml, "\xef\xbb\xbf" + SETTINGS);  // the mark stays
    }
    if (file.path.ends_with("limit.xml")) {
      // The padding comes back too, so a file at the limit is returned whole.
      EXPECT_EQ(file.xml.size(), 0x3FFFFFu);
    }
  }
}

TEST(VoicemeeterFinder, NewestFirstEqualTimesInFolderOrderAndBefore1970IsZero) {
  Home home;
  home.file("Documents/Voicemeeter/older.xml", SETTINGS, 1'600'000'000);
  home.file("Documents/Voicemeeter/tie-first-folder.xml", SETTINGS, 1'700'000'000);
  // Same time as the file before it, but in a folder searched later, so it comes second. Sorting
  // by path would give the opposite order, since "Desktop" comes before "Documents".
  home.file("Desktop/tie-second-folder.xml", SETTINGS, 1'700'000'000);
  home.file("Desktop/newest.xml", SETTINGS, 1'800'000'000);
  // One day before the epoch. The time is answered as 0, not wrapped to a huge unsigned number
  // that would sort first.
  home.file("Desktop/1969.xml", SETTINGS, -86'400);
  TestUserFiles files({{"USERPROFILE", home.root()}});
  const auto found = voicemeeter::find_voicemeeter_files(files);
  EXPECT_EQ(paths_of(found),
            (std::vector<std::string>{home.path("Desktop/newest.xml"), home.path("Documents/Voicemeeter/tie-first-folder.xml"),
                                      home.path("Desktop/tie-second-folder.xml"), home.path("Documents/Voicemeeter/older.xml"),
                                      home.path("Desktop/1969.xml")}));
  // Stops the test on a wrong count, because the lines below index up to found[4].
  ASSERT_EQ(found.size(), 5u);
  EXPECT_EQ(found[0].modified, 1'800'000'000u);
  EXPECT_EQ(found[4].modified, 0u);
}

TEST(VoicemeeterFinder, OneFileReachedTwiceIsAnsweredOnceButCaseStillCounts) {
  Home home;
  const std::string settings = home.file("Documents/Voicemeeter/Settings.xml", SETTINGS);
  // Same bytes as Settings.xml and a name that differs only in case, yet both are expected:
  // neither equal content nor a case-blind name makes two files one.
  home.file("Documents/Voicemeeter/settings.xml", SETTINGS, 1'600'000'000);  // another file on Linux
  fs::create_directories(home.path("Desktop"));
  // Desktop is searched after Documents/Voicemeeter, so the path that remains is the direct one
  // and not the link.
  fs::create_symlink(settings, home.path("Desktop/Link.xml"));
  TestUserFiles files({{"USERPROFILE", home.root()}});
  // The link has its target's time, so the two sit together after the sort.
  EXPECT_EQ(paths_of(voicemeeter::find_voicemeeter_files(files)),
            (std::vector<std::string>{settings, home.path("Documents/Voicemeeter/settings.xml")}));
}

TEST(VoicemeeterFinder, AFifoIsSkippedWithoutBlocking) {
  Home home;
  home.file("Desktop/real.xml", SETTINGS);
  fs::create_directories(home.path("Desktop"));
  // Nothing ever opens this FIFO for writing, so an ordinary blocking open for reading would wait
  // forever and hang the test. Its name passes the name test, so only its file type can rule it
  // out.
  ASSERT_EQ(mkfifo(home.path("Desktop/x.xml").c_str(), 0600), 0);
  TestUserFiles files({{"USERPROFILE", home.root()}});
  EXPECT_EQ(paths_of(voicemeeter::find_voicemeeter_files(files)), std::vector<std::string>{home.path("Desktop/real.xml")});
  // Reading it directly neither blocks nor answers anything.
  EXPECT_EQ(files.read_file(home.path("Desktop/x.xml"), 100), std::nullopt);
}

TEST(VoicemeeterFinder, FoldersInOrderEachOnce) {
  Home home;
  for (const char* folder : {"Desktop", "Documents", "Downloads", "Schreibtisch", "Dokumente"}) {
    fs::create_directories(home.path(folder));
  }
  home.file("config/user-dirs.dirs",
            "# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n"
            "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente/\"\n");
  // USERPROFILE ends in a slash and the documents entry above does too, yet the expected paths
  // have single slashes. The empty APPDATA adds no folder. WINEPREFIX is not set, so the Wine
  // profile is looked for under HOME in .wine.
  TestUserFiles files({{"HOME", home.root()},
                       {"XDG_CONFIG_HOME", home.path("config")},
                       {"USERPROFILE", home.root() + "/"},
                       {"OneDrive", home.path("OneDrive")},
                       {"APPDATA", ""}});
  const std::string wine = home.path(".wine/drive_c/users/tester");
  // OneDrive and .wine were never created but are listed, so this call names candidates without
  // requiring that they exist. The documents folder from HOME is listed both with its Voicemeeter
  // sub-folder and by itself.
  EXPECT_EQ(voicemeeter::voicemeeter_folders(files),
            (std::vector<std::string>{
                home.path("Documents/Voicemeeter"), home.path("Desktop"), home.path("OneDrive/Desktop"),
                home.path("OneDrive/Documents/Voicemeeter"), home.path("Schreibtisch"), home.path("Dokumente/Voicemeeter"),
                home.path("Dokumente"), home.path("Downloads"), wine + "/AppData/Roaming", wine + "/Documents/Voicemeeter"}));

  // Without user-dirs.dirs the usual names; folders reached twice (here through a link) once.
  fs::create_directories(home.path("Documents/Voicemeeter"));
  // Following the link, "Docs/.." leads back to the home folder, so USERPROFILE and HOME below
  // name the same place in different spellings.
  fs::create_directory_symlink(home.path("Documents"), home.path("Docs"));
  // The empty account leaves out the Wine profile although WINEPREFIX is set. Desktop and
  // Documents/Voicemeeter are reached through both variables, and the USERPROFILE spelling, which
  // comes first, is the one kept.
  TestUserFiles plain({{"HOME", home.root()}, {"USERPROFILE", home.path("Docs/..")}, {"WINEPREFIX", home.path("prefix")}},
                      "");
  EXPECT_EQ(voicemeeter::voicemeeter_folders(plain),
            (std::vector<std::string>{home.path("Docs/../Documents/Voicemeeter"), home.path("Docs/../Desktop"),
                                      home.path("Documents"), home.path("Downloads")}));
}

TEST(VoicemeeterFinder, WinePrefixProfile) {
  Home home;
  home.file("prefix/drive_c/users/tester/AppData/Roaming/VoicemeeterDefault.xml", SETTINGS);
  home.file("prefix/drive_c/users/tester/Documents/Voicemeeter/Saved.xml", SETTINGS, 1'650'000'000);
  // Without HOME or USERPROFILE, the prefix and the account name are enough to reach the Wine
  // profile.
  TestUserFiles files({{"WINEPREFIX", home.path("prefix")}});
  EXPECT_EQ(paths_of(voicemeeter::find_voicemeeter_files(files)),
            (std::vector<std::string>{home.path("prefix/drive_c/users/tester/AppData/Roaming/VoicemeeterDefault.xml"),
                                      home.path("prefix/drive_c/users/tester/Documents/Voicemeeter/Saved.xml")}));
}

TEST(VoicemeeterFinder, PathsThatAreNotUtf8AreShownWithReplacementCharacters) {
  Home home;
  // The byte E9 followed by a dot is not valid UTF-8. The file is still found and read, but its
  // path is answered with U+FFFD (EF BF BD) in that place, so the answered path is for display and
  // does not name the file on disk.
  home.file("Desktop/caf\xe9.xml", SETTINGS);
  TestUserFiles files({{"USERPROFILE", home.root()}});
  EXPECT_EQ(paths_of(voicemeeter::find_voicemeeter_files(files)),
            std::vector<std::string>{home.path("Desktop/caf\xef\xbf\xbd.xml")});
}

TEST(VoicemeeterFinder, UserDirsLines) {
  // Each row is the whole text of a user-dirs file and the folder expected from it; nullopt means
  // that the text gives no usable folder.
  const struct {
    const char* file;
    std::optional<std::string> folder;
  } cases[] = {
      {"XDG_DESKTOP_DIR=\"$HOME/Desk top\"", "/home/u/Desk top"},
      {"  XDG_DESKTOP_DIR = \"/srv/desk/\"", "/srv/desk"},
      {"XDG_DESKTOP_DIR=\"$HOME/a\"\nXDG_DESKTOP_DIR=\"$HOME/b\"", "/home/u/b"},  // the last one counts
      {"XDG_DESKTOP_DIR=\"$HOME/with \\\"quote\\\"\"", "/home/u/with \"quote\""},
      {"XDG_DESKTOP_DIR=\"$HOME\"", "/home/u"},
      {"XDG_DESKTOP_DIR=\"$HOMEWORK\"", std::nullopt},
      {"XDG_DESKTOP_DIR=\"relative\"", std::nullopt},
      {"XDG_DESKTOP_DIR=\"$HOME/open", std::nullopt},
      {"# XDG_DESKTOP_DIR=\"/commented\"", std::nullopt},
      {"XDG_DESKTOP_DIRS=\"/other\"", std::nullopt},
      {"XDG_DOCUMENTS_DIR=\"/docs\"", std::nullopt},
      {"", std::nullopt},
  };
  // One key and one home serve all rows. "$HOME" counts only when a slash or the end of the value
  // follows, so "$HOMEWORK" gives nothing. Other values must be absolute, and a quote left open
  // drops the line.
  for (const auto& c : cases) EXPECT_EQ(voicemeeter::user_dir(c.file, "XDG_DESKTOP_DIR", "/home/u"), c.folder) << c.file;
}
