#pragma once
// The desktop of a Wayland test session (scripts/desktop-session.sh --wayland --seat ...): the test seat
// of weston that types and clicks as a person would and says where the windows are, and
// pictures of the desktop taken by weston's own screenshot client.

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <linux/input-event-codes.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "real_window.hpp"
#include "session_support.hpp"
#include "vindle_testing/temp_folder.hpp"

namespace vindle::desktop::testing {

// A window as weston places it: its geometry on the desktop, without shadows.
struct DesktopWindow {
  int x = 0, y = 0, width = 0, height = 0;
  std::string title;
};

class WestonSeat {
 public:
  WestonSeat() {
    const char* path = std::getenv("VINDLE_WESTON_SEAT");
    EXPECT_NE(path, nullptr) << "run under scripts/desktop-session.sh --wayland --seat";
    if (!path) return;
    fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path, sizeof address.sun_path - 1);
    EXPECT_EQ(connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << std::strerror(errno);
  }
  ~WestonSeat() {
    if (fd_ >= 0) close(fd_);
  }
  WestonSeat(const WestonSeat&) = delete;
  WestonSeat& operator=(const WestonSeat&) = delete;

  // The lines weston answers before its "ok".
  std::vector<std::string> command(const std::string& text) {
    const std::string line = text + "\n";
    EXPECT_EQ(write(fd_, line.data(), line.size()), static_cast<ssize_t>(line.size()));
    std::vector<std::string> lines;
    for (;;) {
      const std::size_t end = pending_.find('\n');
      if (end == std::string::npos) {
        char buffer[4096];
        const ssize_t got = read(fd_, buffer, sizeof buffer);
        if (got <= 0) {
          ADD_FAILURE() << "the test seat went away";
          return lines;
        }
        pending_.append(buffer, static_cast<std::size_t>(got));
        continue;
      }
      std::string answer = pending_.substr(0, end);
      pending_.erase(0, end + 1);
      if (answer == "ok") return lines;
      if (answer.rfind("error", 0) == 0) {
        ADD_FAILURE() << text << ": " << answer;
        return lines;
      }
      lines.push_back(answer);
    }
  }

  std::vector<DesktopWindow> windows() {
    std::vector<DesktopWindow> out;
    for (const std::string& line : command("windows")) {
      std::istringstream in(line);
      DesktopWindow window;
      in >> window.x >> window.y >> window.width >> window.height;
      std::getline(in >> std::ws, window.title);
      out.push_back(window);
    }
    return out;
  }

  // The program's main window while weston shows it.
  std::optional<DesktopWindow> main_window() {
    for (const DesktopWindow& window : windows()) {
      if (window.title == "Auravindle" && window.width >= 640) return window;
    }
    return std::nullopt;
  }

  // Presses the keys in order and releases them in reverse: {KEY_LEFTCTRL, KEY_S} is Ctrl+S.
  void chord(const std::vector<int>& keys) {
    for (const int key : keys) command("key " + std::to_string(key) + " 1");
    for (auto key = keys.rbegin(); key != keys.rend(); ++key) command("key " + std::to_string(*key) + " 0");
  }

  void click(int x, int y) {
    command("move " + std::to_string(x) + " " + std::to_string(y));
    command("button " + std::to_string(BTN_LEFT) + " 1");
    command("button " + std::to_string(BTN_LEFT) + " 0");
  }

 private:
  int fd_ = -1;
  std::string pending_;
};

// A picture of the whole desktop, taken by weston's screenshot client.
inline std::unique_ptr<Picture> desktop_picture() {
  vindle_test::TempFolder folder;
  const char* argv[] = {"weston-screenshooter", nullptr};
  gint status = 0;
  GError* error = nullptr;
  if (!g_spawn_sync(folder.path().c_str(), const_cast<char**>(argv), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr,
                    nullptr, nullptr, &status, &error)) {
    ADD_FAILURE() << error->message;
    g_error_free(error);
    return nullptr;
  }
  EXPECT_TRUE(g_spawn_check_wait_status(status, nullptr)) << "weston-screenshooter failed";
  // It names the file by the time it was taken.
  GDir* dir = g_dir_open(folder.path().c_str(), 0, nullptr);
  std::unique_ptr<Picture> picture;
  while (const gchar* name = dir ? g_dir_read_name(dir) : nullptr) {
    if (!g_str_has_suffix(name, ".png")) continue;
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file((folder.path() + "/" + name).c_str(), nullptr);
    if (pixbuf) picture = std::make_unique<Picture>(pixbuf);
  }
  if (dir) g_dir_close(dir);
  EXPECT_NE(picture, nullptr) << "weston-screenshooter left no picture";
  return picture;
}

}  // namespace vindle::desktop::testing
