#pragma once
// Work for the GTK main thread, handed over from any thread through the default GLib context.

#include <functional>

namespace vindle::desktop {

// Runs the task on the main thread: at once when called there, else at the loop's next turn.
void run_on_main_thread(std::function<void()> task);

// True on the thread that runs the default GLib context's loop.
bool on_main_thread();

// Runs a handler called back from GTK, GLib or Xlib. An exception (a poisoned lock) cannot
// travel back through that C code, so it is fatal: its message on standard error, exit 101.
void run_guarded(const std::function<void()>& handler);

}  // namespace vindle::desktop
