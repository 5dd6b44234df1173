/*
 * Takes the process from its command line to its exit code, either through one tool mode or
 * through the whole application. The shell is made first, because its window seams go into the
 * platform. For the application, the handle then gets its managed state and its context before the
 * shell's event loop runs. Failures on the way are thrown, and run_auravindle turns them into one
 * line on stderr and FATAL_EXIT_CODE.
 */
#include "vindle_app/startup.hpp"

#include <pthread.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string_view>
#include <utility>

#include "update/feed_updater.hpp"
#include "vindle_app/app.hpp"
#include "vindle_services/build_context.hpp"

namespace vindle {

namespace {

struct ToolOption {
  std::string_view text;
  ToolMode mode;
};

constexpr std::array<ToolOption, 6> TOOL_OPTIONS{{
    {"--apps", ToolMode::Apps},
    {"--cable", ToolMode::Cable},
    {"--defaults", ToolMode::Defaults},
    {"--install-system", ToolMode::InstallSystem},
    {"--restore-defaults", ToolMode::RestoreDefaults},
    {"--uninstall-system", ToolMode::UninstallSystem},
}};

constexpr std::size_t CONTEXT_STACK_BYTES = 8 * 1024 * 1024;

// One line per session: "{name} ({exe}): {device}", nothing when the sessions cannot be listed.
int print_app_sessions(AudioIntegration& audio, HostSystem system) {
  auto sessions = audio.list_app_sessions();
  if (!sessions) return 0;
  for (const AppSession& session : sessions.value()) {
    std::printf("%s (%s): %s\n", session.name.c_str(), session.exe.c_str(),
                session.device ? session.device->c_str() : in_words_of(system, "Windows default", "system default"));
  }
  return 0;
}

// Builds the application context on a thread of its own with an 8 MiB stack and waits for it.
BuildContext build_context_on_big_stack() {
  // Lives on the caller's stack while the new thread writes to it, which holds because the caller
  // joins the thread before it reads or leaves.
  struct Job {
    std::optional<BuildContext> context;
    std::exception_ptr failure;
  } job;
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, CONTEXT_STACK_BYTES);
  pthread_t thread;
  const int started = pthread_create(
      &thread, &attributes,
      [](void* raw) -> void* {
        auto* job = static_cast<Job*>(raw);
        // An exception must not leave a thread's start function, so it is kept here and reported
        // by the waiting thread.
        try {
          job->context = build_context();
        } catch (...) {
          job->failure = std::current_exception();
        }
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attributes);
  // pthread_create returns its error instead of setting errno. Without a thread there is nothing
  // to join, so this check comes before the join.
  if (started != 0) throw FatalFailure("unable to create thread with 8MiB stack");
  pthread_join(thread, nullptr);
  if (job.failure) {
    std::string reason = "unknown failure";
    // Rethrowing is the way to get at the text of a stored exception. One that isn't a
    // std::exception keeps "unknown failure".
    try {
      std::rethrow_exception(job.failure);
    } catch (const std::exception& error) {
      reason = error.what();
    } catch (...) {
    }
    throw FatalFailure("the application context failed during creation: " + reason);
  }
  return std::move(*job.context);
}

int run_windowed(Platform platform, std::unique_ptr<Shell> made_shell, const ContextAdjuster& adjust_context) {
  // Declared before the shell, since locals are destroyed in reverse order and the shell must go
  // first.
  AppHandle handle(std::move(platform));
  Platform& seams = handle.platform();
  // Nothing of the shell runs before step 10; it goes before the platform it was made for.
  std::unique_ptr<Shell> shell = std::move(made_shell);

  std::unique_ptr<App> app = new_default_app();
  // Another PC simply does not see this one when the responder cannot start.
  (void)seams.network->start_discovery_responder(IpAddress{}, DISCOVERY_PORT, app->discoverable);
  // The handler captures the two members it needs, not app itself, because app is moved into the
  // handle below.
  seams.shortcuts->set_handler([hotkeys = app->hotkeys, events = app->events](std::uint32_t id, bool pressed) {
    on_global_shortcut(*hotkeys, *events, id, pressed);
  });

  handle.resource_dir = shell->resource_dir();
  handle.manage(std::make_unique<update::Progress>());
  handle.manage(std::move(app));

  BuildContext context = build_context_on_big_stack();
  // Comes before the updater check, so the check sees the settings as adjusted.
  if (adjust_context) adjust_context(context);
  // The updater is set up here, before the window exists; unusable settings end the start.
  if (auto usable = update::check_updater_settings(context.updater); !usable) throw FatalFailure(usable.error());
  handle.set_context(std::move(context));
  try {
    return shell->run(handle);
  } catch (const std::exception& error) {
    throw FatalFailure(std::string("error while running Auravindle: ") + error.what());
  }
}

}  // namespace

// Only the first argument can pick a tool mode: "--apps --minimized" lists the sessions, while
// "--minimized --apps" starts the application.
std::optional<ToolMode> tool_mode_of(const std::vector<std::string>& arguments) {
  if (arguments.empty()) return std::nullopt;
  for (const ToolOption& option : TOOL_OPTIONS) {
    if (arguments.front() == option.text) return option.mode;
  }
  return std::nullopt;
}

bool wants_minimized(const std::vector<std::string>& command_line) {
  for (const std::string& argument : command_line) {
    if (argument == "--minimized") return true;
  }
  return false;
}

int run_tool_mode(ToolMode mode, Platform& platform, const std::vector<std::string>& arguments) {
  AudioIntegration& audio = *platform.audio;
  switch (mode) {
    case ToolMode::Apps:
      return print_app_sessions(audio, platform.system);
    case ToolMode::Cable:
      // The mode was picked from the first argument, so there is at least one and begin() + 1 is
      // valid. "--cable a b" passes on "a" and "b".
      return audio.cable_cli(std::vector<std::string>(arguments.begin() + 1, arguments.end()));
    case ToolMode::Defaults:
      return audio.print_defaults();
    case ToolMode::InstallSystem:
      return audio.install_system();
    case ToolMode::RestoreDefaults:
      return audio.restore_saved_defaults();
    case ToolMode::UninstallSystem:
      return audio.uninstall_system();
  }
  return 0;
}

int run_auravindle(int argc, char** argv, const ShellFactory& make_shell, const PlatformFactory& make_platform,
                   const ContextAdjuster& adjust_context) {
  const std::vector<std::string> command_line(argv, argv + argc);
  // argc can be 0, and then there is no program name to step over; begin() + 1 would lie past the
  // end.
  const std::vector<std::string> arguments(command_line.begin() + (argc > 0 ? 1 : 0), command_line.end());
  try {
    const char* platform_name = std::getenv("AURAVINDLE_PLATFORM");
    // The shell object exists from here (its window system's seams go into the real system's
    // platform), but nothing of it runs before the event loop.
    std::unique_ptr<Shell> shell = make_shell(StartupOptions{wants_minimized(command_line), command_line});
    // getenv gives null for an unset variable, so an empty text is passed in its place.
    auto platform = make_platform(platform_name ? platform_name : "", shell->window_seams());
    if (!platform) throw FatalFailure(platform.error());
    // A tool mode returns from here without the shell's loop, the App or the build context ever
    // being set up.
    if (const auto mode = tool_mode_of(arguments)) {
      const int code = run_tool_mode(*mode, platform.value(), arguments);
      std::fflush(stdout);
      return code;
    }
    const int code = run_windowed(std::move(platform).value(), std::move(shell), adjust_context);
    std::fflush(stdout);
    return code;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s\n", error.what());
    return FATAL_EXIT_CODE;
  }
}

}  // namespace vindle
