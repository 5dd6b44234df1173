#pragma once
// The desktop application shell as start-up assembles and runs it. The window shell and the
// headless shell implement it.

#include <filesystem>
#include <optional>

#include "vindle_ui/app_handle.hpp"

namespace vindle_ui {

struct StartupOptions {
  bool start_minimized = false;
};

class Shell {
 public:
  virtual ~Shell() = default;
  // The application's resource folder, when the shell has one.
  virtual std::optional<std::filesystem::path> resource_dir() const { return std::nullopt; }
  // Runs the event loop on the calling (main) thread until the application exits; gives the
  // exit code. Every page command goes to dispatch_command on this thread. Throws when the
  // application cannot be built or its loop fails.
  virtual int run(AppHandle& handle) = 0;
};

}  // namespace vindle_ui
