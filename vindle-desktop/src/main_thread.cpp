#include "main_thread.hpp"

#include <glib.h>

#include <cstdio>
#include <cstdlib>
#include <exception>

#include "vindle_app/startup.hpp"

namespace vindle::desktop {

void run_on_main_thread(std::function<void()> task) {
  if (on_main_thread()) {
    task();
    return;
  }
  // Always through the loop: GLib's invoke would run the task on this thread whenever it could
  // take the context, which it can whenever the main thread is between two turns of its loop.
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(task)),
      [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

bool on_main_thread() { return g_main_context_is_owner(g_main_context_default()); }

void run_guarded(const std::function<void()>& handler) {
  try {
    handler();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s\n", error.what());
    std::fflush(stderr);
    std::_Exit(FATAL_EXIT_CODE);
  }
}

}  // namespace vindle::desktop
