#include "main_thread.hpp"

#include <glib.h>

#include <cstdio>
#include <cstdlib>
#include <exception>

#include "vindle_app/startup.hpp"

namespace vindle::desktop {

void run_on_main_thread(std::function<void()> task) {
  auto* owned = new std::function<void()>(std::move(task));
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      owned, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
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
