#pragma once
// The desktop application shell as start-up assembles and runs it. The window shell and the
// headless shell implement it.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "vindle_app/app_handle.hpp"

namespace vindle {

struct StartupOptions {
  bool start_minimized = false;
  std::vector<std::string> command_line;  // the program path first
};

class Shell {
 public:
  virtual ~Shell() = default;
  // The application's resource folder, when the shell has one.
  virtual std::optional<std::filesystem::path> resource_dir() const { return std::nullopt; }
  // The seams of the shell's own window system (global shortcuts, save dialog), which the real
  // system's platform is built with. Called once, before the platform is made.
  virtual WindowSeams window_seams() = 0;
  // Runs the event loop on the calling (main) thread until the application exits; gives the
  // exit code. Every page command goes to dispatch_command on this thread. Throws when the
  // application cannot be built or its loop fails.
  virtual int run(AppHandle& handle) = 0;
};

}  // namespace vindle
