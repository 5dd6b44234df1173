// The self-update end to end, as a user meets it. scripts/package.sh packages this build as
// 1.0.0 and as 1.1.0 (the same packaging as a release, with the build step skipped), signed with
// a key pair the test makes; 1.0.0 is installed with its per-user installer and started from its
// menu entry; the loopback feed serves 1.1.0. A tampered 1.1.0 is refused while 1.0.0 runs on;
// then 1.0.0 finds, downloads, verifies and installs the real one, and 1.1.0 runs with the
// user's settings.
//
// The program trusts only the system's certificate store; the feed's test CA joins it through a
// bind mount over the CA bundle, in the private user and mount namespace the test runs in
// (CMakeLists.txt starts it under unshare).

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <X11/Xutil.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "real_window.hpp"
#include "session_support.hpp"
#include "vindle_core/app_id.hpp"
#include "vindle_testing/temp_folder.hpp"
#include "vindle_testing/update_fixtures.hpp"

namespace vindle {
namespace {

namespace fs = std::filesystem;
using desktop::testing::BusClient;
using desktop::testing::PageHook;
using desktop::testing::turn_until;
using desktop::testing::x11_main_window;
using vindle_test::FeedServer;
using vindle_test::read_file;
using vindle_test::TempFolder;
using vindle_test::write_file;

constexpr auto UPDATE_LIMIT = std::chrono::seconds(60);
constexpr const char* SYSTEM_CA_BUNDLE = "/etc/ssl/certs/ca-certificates.crt";
constexpr const char* HOOK_NAME = "app.auravindle.TestHook";

struct Finished {
  int status = -1;
  std::string output;  // standard output and error together
};

Finished run(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  gchar* out = nullptr;
  gchar* err = nullptr;
  gint status = 0;
  GError* error = nullptr;
  Finished result;
  if (!g_spawn_sync(nullptr, argv.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, &out, &err, &status, &error)) {
    result.output = error->message;
    g_error_free(error);
    return result;
  }
  result.output = std::string(out) + err;
  g_free(out);
  g_free(err);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

// Mounting is safe only where the mounts are the test's own: in a user namespace of its own
// (the initial one maps every id to itself).
bool in_private_namespace() {
  std::istringstream map(read_file("/proc/self/uid_map"));
  unsigned long inside = 0, outside = 0, count = 0;
  map >> inside >> outside >> count;
  return !(inside == 0 && outside == 0 && count == 4294967295UL);
}

// The process that owns a bus name, or none.
std::optional<guint32> owner_pid(BusClient& bus, const char* name) {
  GVariant* reply = bus.call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                             "GetConnectionUnixProcessID", g_variant_new("(s)", name));
  if (!reply) return std::nullopt;
  guint32 pid = 0;
  g_variant_get(reply, "(u)", &pid);
  g_variant_unref(reply);
  return pid;
}

std::vector<std::string> command_line(guint32 pid) {
  const std::string all = read_file("/proc/" + std::to_string(pid) + "/cmdline");
  std::vector<std::string> args;
  for (std::size_t start = 0; start < all.size();) {
    const std::size_t end = all.find('\0', start);
    args.push_back(all.substr(start, end - start));
    start = end + 1;
  }
  return args;
}

class SelfUpdateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(in_private_namespace()) << "run this test through ctest: it mounts over the system's CA bundle";
    // The user's home and temporary folder are the test's; the session script gave the XDG folders.
    g_setenv("HOME", (fs::path(folder_.path()) / "home").c_str(), TRUE);
    g_setenv("TMPDIR", temp_.c_str(), TRUE);
    g_setenv("NO_PROXY", "*", TRUE);
    fs::create_directories(temp_);
    fs::create_directories(fs::path(folder_.path()) / "home");

    const std::string bundle = folder_.path() + "/ca-bundle.crt";
    write_file(bundle, read_file(SYSTEM_CA_BUNDLE) + read_file(feed_.ca_file()));
    ASSERT_EQ(mount(bundle.c_str(), SYSTEM_CA_BUNDLE, nullptr, MS_BIND, nullptr), 0) << g_strerror(errno);

    // The releaser's key pair, made here; the secret key is read only by the packaging script.
    const Finished keys = run({"minisign", "-G", "-W", "-p", folder_.path() + "/release.pub", "-s", secret_key_});
    ASSERT_EQ(keys.status, 0) << keys.output;
    pubkey_ = encode_base64(read_file(folder_.path() + "/release.pub"));
  }

  // The packages of one version, from this build, for the test's feed.
  fs::path package(const std::string& version) {
    const fs::path out = fs::path(folder_.path()) / version;
    const Finished made = run({VINDLE_PACKAGE_SCRIPT, version, "--from-build", VINDLE_BUILD_DIR, "--no-deb", "--key",
                          secret_key_, "--url", feed_.url(""), "--endpoint", feed_.url("/latest.json"), "--pubkey",
                          pubkey_, "--out", out.string()});
    EXPECT_EQ(made.status, 0) << made.output;
    return out;
  }

  static std::string encode_base64(const std::string& text) { return vindle::update::encode_base64(text); }

  fs::path installed_program() const { return fs::path(folder_.path()) / "home/.local/bin/auravindle"; }
  static fs::path data_home() { return g_get_user_data_dir(); }

  // Starts the installed program the way the applications menu does: from its desktop entry.
  void start_from_menu_entry() {
    const fs::path entry = data_home() / "applications" / (std::string(APP_ID) + ".desktop");
    GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(entry.c_str());
    ASSERT_NE(info, nullptr) << "no menu entry at " << entry;
    GAppLaunchContext* context = g_app_launch_context_new();
    g_app_launch_context_setenv(context, "AURAVINDLE_TEST_HOOK", "1");
    GError* error = nullptr;
    const bool launched = g_app_info_launch(G_APP_INFO(info), nullptr, context, &error);
    g_object_unref(context);
    g_object_unref(info);
    ASSERT_TRUE(launched) << error->message;
  }

  // The updater's folders left in the temporary folder.
  std::vector<std::string> updater_folders() const {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(temp_)) {
      const std::string name = entry.path().filename().string();
      if (name.find("-updater-") != std::string::npos) found.push_back(name);
    }
    return found;
  }

  // Waits until a program has the hook and its page has restored the session: by then its
  // start-up has applied the stored settings.
  bool wait_for_started_page() {
    return turn_until([&] { return bus_.has_owner(HOOK_NAME); }, UPDATE_LIMIT) &&
           turn_until([&] { return page("return typeof preset === 'object' && preset !== null") == "true"; },
                      UPDATE_LIMIT);
  }

  TempFolder folder_;
  fs::path temp_ = fs::path(folder_.path()) / "tmp";
  std::string secret_key_ = folder_.path() + "/release.key";
  std::string pubkey_;
  FeedServer feed_;
  PageHook page;
  BusClient& bus_ = page.bus();
};

TEST_F(SelfUpdateTest, TheInstalledProgramRefusesATamperedUpdateThenUpdatesItselfKeepingTheUsersSettings) {
  const fs::path old_release = package("1.0.0");
  const fs::path new_release = package("1.1.0");
  ASSERT_FALSE(HasFailure());
  std::string zip_name;
  for (const auto& file : fs::directory_iterator(new_release)) {
    if (file.path().extension() == ".zip") zip_name = file.path().filename().string();
  }
  const std::string zip = read_file(new_release / zip_name);
  ASSERT_FALSE(zip.empty()) << zip_name;
  std::string tampered = zip;
  tampered[tampered.size() / 2] ^= 0x01;
  feed_.put("latest.json", read_file(new_release / "latest.json"));
  feed_.put("tampered.zip", tampered);
  feed_.put("release.zip", zip);
  feed_.route("/latest.json", {{"file", "latest.json"}});
  feed_.route("/" + zip_name, {{"file", "tampered.zip"}});

  const Finished installed = run({"sh", (old_release / "auravindle-1.0.0-installer.run").string()});
  ASSERT_EQ(installed.status, 0) << installed.output;
  const std::string old_program = read_file(installed_program());
  ASSERT_NO_FATAL_FAILURE(start_from_menu_entry());
  ASSERT_TRUE(wait_for_started_page()) << "the installed program did not start";
  const auto old_pid = owner_pid(bus_, HOOK_NAME);
  ASSERT_TRUE(old_pid);
  EXPECT_EQ(page("return await __VINDLE__.core.invoke('app_version')"), "\"1.0.0\"");
  // The desktop ties the window to the menu entry it came from by the window's class.
  ASSERT_TRUE(turn_until([] { return x11_main_window() != 0; }, UPDATE_LIMIT));
  XClassHint window_class{};
  ASSERT_TRUE(XGetClassHint(gdk_x11_get_default_xdisplay(), x11_main_window(), &window_class));
  EXPECT_EQ(std::string(window_class.res_name), APP_ID);
  XFree(window_class.res_name);
  XFree(window_class.res_class);

  // The user's settings: the first-run wizard skipped, start at sign-in.
  ASSERT_TRUE(turn_until([&] { return page("return document.getElementById('setup').open") == "true"; }, UPDATE_LIMIT));
  page("document.getElementById('setup').close('skip'); return true");
  EXPECT_EQ(page("return await __VINDLE__.core.invoke('set_autostart', {on: true})"), "null");

  // A package that is not the signed one is refused, and nothing changes.
  const std::string toasts = "return document.getElementById('toasts').textContent";
  page("checkUpdate(true); return true");
  ASSERT_TRUE(turn_until([&] { return page("return !!document.querySelector('[data-upd=now]')") == "true"; }, UPDATE_LIMIT))
      << page(toasts);
  page("document.querySelector('[data-upd=now]').click(); return true");
  EXPECT_TRUE(turn_until([&] { return page(toasts).find("Update failed: The signature verification failed") != std::string::npos; },
                         UPDATE_LIMIT))
      << page(toasts);
  EXPECT_EQ(owner_pid(bus_, HOOK_NAME), old_pid);
  EXPECT_EQ(page("return await __VINDLE__.core.invoke('app_version')"), "\"1.0.0\"");
  EXPECT_TRUE(read_file(installed_program()) == old_program) << "the installed program was changed";
  EXPECT_EQ(updater_folders(), std::vector<std::string>{});

  // The signed package is found, installed and started in place of the running program. Two
  // more things are changed right before: the other theme, and In 1's fader, whose save the page
  // still has waiting when the update ends the program.
  feed_.route("/" + zip_name, {{"file", "release.zip"}});
  page("checkUpdate(true); return true");
  ASSERT_TRUE(turn_until([&] { return page("return !!document.querySelector('[data-upd=now]')") == "true"; }, UPDATE_LIMIT));
  const std::string theme_query = "return document.documentElement.dataset.theme";
  const std::string first_theme = page(theme_query);
  // The stored choice: the page shows it once its fade is over.
  const std::string theme =
      page("document.getElementById('theme').click(); return JSON.parse(localStorage.getItem('vw.theme'))");
  EXPECT_NE(theme, first_theme);
  // The save the page scheduled is held back, as a busy machine can hold it past the end: the
  // session stored afterwards was written on the way out.
  EXPECT_EQ(page("setLevel('strip', 0, 0.5); const waiting = saveTimer !== null;"
                 "clearTimeout(saveTimer); saveTimer = setTimeout(() => {}, 3600000); return waiting"),
            "true");
  // Every other stored setting, long values by their length and ends; the update notes as it
  // starts whether audio was on (vw.resume), for the version it starts.
  const std::string settings_query =
      "return Object.keys(localStorage).filter((k) => k !== 'vw.session' && k !== 'vw.resume').sort().map((k) => {"
      " const v = localStorage.getItem(k);"
      " return [k, v.length > 80 ? [v.length, v.slice(0, 30), v.slice(-30)] : v]; })";
  const std::string settings = page(settings_query);
  EXPECT_NE(settings.find("vw.welcomed"), std::string::npos) << settings;
  page("document.querySelector('[data-upd=now]').click(); return true");
  ASSERT_TRUE(turn_until(
      [&] {
        const auto pid = owner_pid(bus_, HOOK_NAME);
        return pid && pid != old_pid;
      },
      UPDATE_LIMIT))
      << "the new version did not start";
  ASSERT_TRUE(wait_for_started_page());
  const auto new_pid = owner_pid(bus_, HOOK_NAME);
  ASSERT_TRUE(new_pid);
  // The old version gives its names up as it exits; it may still be ending when the new one
  // has taken them (and stays a zombie until the loop reaps it).
  EXPECT_TRUE(turn_until([&] { return kill(static_cast<pid_t>(*old_pid), 0) == -1; }, std::chrono::seconds(10)))
      << "the old version still runs";
  EXPECT_EQ(page("return await __VINDLE__.core.invoke('app_version')"), "\"1.1.0\"");
  EXPECT_EQ(command_line(*new_pid), std::vector<std::string>{installed_program().string()});
  EXPECT_EQ(page(settings_query), settings);
  // Audio was off: the restart leaves it off, and no note to turn it on stays behind.
  EXPECT_EQ(page("return localStorage.getItem('vw.resume')"), "null");
  EXPECT_EQ(page(theme_query), theme);
  EXPECT_EQ(page("return [preset.graph.strips[0].gain,"
                 " JSON.parse(localStorage.getItem('vw.session')).graph.strips[0].gain]"),
            "[0.5,0.5]");
  EXPECT_EQ(page("return await __VINDLE__.core.invoke('get_autostart')"), "true");
  EXPECT_FALSE(read_file(installed_program()) == old_program);
  EXPECT_EQ(updater_folders(), std::vector<std::string>{});

  kill(static_cast<pid_t>(*new_pid), SIGTERM);
  EXPECT_TRUE(turn_until([&] { return !bus_.has_owner(HOOK_NAME); }, UPDATE_LIMIT));
}

}  // namespace
}  // namespace vindle
