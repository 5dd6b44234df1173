#pragma once
// The program's entry point: a command-line tool mode, or the windowed application.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vindle_app/shell.hpp"
#include "vindle_core/result.hpp"
#include "vindle_services/build_context.hpp"
#include "vindle_services/platform.hpp"

namespace vindle {

enum class ToolMode { Apps, Cable, Defaults, InstallSystem, RestoreDefaults, UninstallSystem };

// The tool mode named by the first argument after the program path (exact, case-sensitive).
std::optional<ToolMode> tool_mode_of(const std::vector<std::string>& arguments);

// True when any element of the whole command line, the program path included, is "--minimized".
bool wants_minimized(const std::vector<std::string>& command_line);

// Runs a tool mode on the calling thread; gives the process exit code. arguments are those
// after the program path.
int run_tool_mode(ToolMode mode, Platform& platform, const std::vector<std::string>& arguments);

using ShellFactory = std::function<std::unique_ptr<Shell>(const StartupOptions&)>;
// The platform by the name in AURAVINDLE_PLATFORM, the real system's built with the shell's
// window seams; an unknown name fails with a sentence.
using PlatformFactory = std::function<vindle_core::Result<Platform>(std::string_view name, WindowSeams window)>;
// Changes the application context before start-up checks and uses it (the test host's own
// updater settings); auravindle passes none.
using ContextAdjuster = std::function<void(BuildContext&)>;

// Start-up in full: the shell, the platform from AURAVINDLE_PLATFORM, a tool mode when the first
// argument names one, otherwise the shared state, the discovery responder, the shell with the App and
// its command dispatcher, the application context (its updater settings checked), and the
// event loop. Gives the process exit code; a fatal start-up failure writes its message to
// standard error and gives 101.
int run_auravindle(int argc, char** argv, const ShellFactory& make_shell, const PlatformFactory& make_platform,
                   const ContextAdjuster& adjust_context = {});

// The application context as the build fixed it (the test host adjusts its updater settings).
BuildContext build_context();

inline constexpr int FATAL_EXIT_CODE = 101;

}  // namespace vindle
