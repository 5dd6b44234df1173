/*
 * Connects to the sound server on an event loop with its own thread, and lets a caller block on
 * answers that arrive on that thread. Connection::open waits twice, first for the context to
 * become ready, then for the server to say what it is. Each wait sleeps in wait_until with the
 * loop locked; the sleep releases the lock, so callbacks can run, write their result through
 * userdata and signal the loop.
 */
#include "vindle_io/audio_host/pulse_connection.hpp"

#include <string_view>

#include <fmt/format.h>
#include <pulse/error.h>
#include <pulse/introspect.h>
#include <pulse/rtclock.h>

namespace vindle_io::pulse {

using vindle_core::fail;
using vindle_core::Result;

namespace {

void wake_waiter(pa_context*, void* loop) { pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0); }

struct Deadline {
  pa_threaded_mainloop* loop;
  bool passed = false;
};

void deadline_passed(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* userdata) {
  auto* deadline = static_cast<Deadline*>(userdata);
  deadline->passed = true;
  pa_threaded_mainloop_signal(deadline->loop, 0);
}

struct ServerKind {
  pa_threaded_mainloop* loop;
  bool answered = false;
  bool pipewire = false;
};

// A null info still counts as an answer, so a failed query ends the wait and the server is taken
// as not PipeWire. The name is searched, not compared, because PipeWire's pulse server puts its
// own name inside a longer text.
void on_server_info(pa_context*, const pa_server_info* info, void* userdata) {
  auto* kind = static_cast<ServerKind*>(userdata);
  kind->answered = true;
  kind->pipewire =
      info && info->server_name && std::string_view(info->server_name).find("PipeWire") != std::string_view::npos;
  pa_threaded_mainloop_signal(kind->loop, 0);
}

}  // namespace

std::string error_text(int error) {
  const char* text = pa_strerror(error);
  switch (error) {
    case PA_ERR_NOENTITY:
      return fmt::format("device not found ({})", text);
    case PA_ERR_BUSY:
      return fmt::format("device in use ({})", text);
    case PA_ERR_KILLED:  // what a stream that may not move to another device gets when its own goes
      return fmt::format("device removed or disabled ({})", text);
    default:
      return text;
  }
}

Result<std::unique_ptr<Connection>> Connection::open(const char* thread_name) {
  // Each handle is stored as soon as it exists, so an early return leaves the destructor to
  // release just what was made.
  std::unique_ptr<Connection> connection(new Connection());
  connection->loop_ = pa_threaded_mainloop_new();
  if (!connection->loop_) return fail("cannot create the sound server's event loop");
  pa_threaded_mainloop_set_name(connection->loop_, thread_name);
  connection->context_ = pa_context_new(pa_threaded_mainloop_get_api(connection->loop_), "Auravindle");
  if (!connection->context_) return fail("cannot create a sound server connection");
  pa_context_set_state_callback(connection->context_, wake_waiter, connection->loop_);
  if (pa_threaded_mainloop_start(connection->loop_) < 0) return fail("cannot start the sound server's event loop");
  connection->running_ = true;

  // Declared after connection, so on a failed return the lock is released before the destructor
  // runs, which stops the loop's thread and must not hold it then.
  Lock hold(*connection);
  if (pa_context_connect(connection->context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
    return fail(fmt::format("cannot connect to the sound server: {}", connection->last_error()));
  }
  // A context that fails or terminates also ends the wait, so an answer does not yet mean ready.
  const bool answered = connection->wait_until([&] {
    const pa_context_state_t state = pa_context_get_state(connection->context_);
    return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
  });
  if (!answered) return fail("cannot connect to the sound server: it did not answer in time");
  if (pa_context_get_state(connection->context_) != PA_CONTEXT_READY) {
    return fail(fmt::format("cannot connect to the sound server: {}", connection->last_error()));
  }
  ServerKind kind{connection->loop_};
  pa_operation* asked = pa_context_get_server_info(connection->context_, on_server_info, &kind);
  if (!asked) return fail(fmt::format("cannot connect to the sound server: {}", connection->last_error()));
  const bool told = connection->wait_until([&] { return kind.answered || !connection->usable(); });
  // kind lives on this stack frame: a late answer would write to it after the return.
  if (!kind.answered) pa_operation_cancel(asked);  // its callback will not run any more
  pa_operation_unref(asked);
  if (!told || !kind.answered) return fail("cannot connect to the sound server: it did not answer in time");
  connection->on_pipewire_ = kind.pipewire;
  return connection;
}

Connection::~Connection() {
  if (context_) {
    if (running_) pa_threaded_mainloop_lock(loop_);
    // Disconnecting changes the state, which would otherwise call back once more.
    pa_context_set_state_callback(context_, nullptr, nullptr);
    pa_context_disconnect(context_);
    if (running_) pa_threaded_mainloop_unlock(loop_);
  }
  // Stopping joins the loop's thread, so the lock must be free. Only then are the context and,
  // last, the loop it runs on released.
  if (running_) pa_threaded_mainloop_stop(loop_);
  if (context_) pa_context_unref(context_);
  if (loop_) pa_threaded_mainloop_free(loop_);
}

bool Connection::usable() const { return PA_CONTEXT_IS_GOOD(pa_context_get_state(context_)); }

std::string Connection::last_error() const { return error_text(pa_context_errno(context_)); }

// Call with the loop locked. A condition that already holds succeeds even with no time left.
bool Connection::wait_until(const std::function<bool()>& done, std::chrono::nanoseconds time) {
  if (done()) return true;
  if (time <= std::chrono::nanoseconds::zero()) return false;
  Deadline deadline{loop_};
  // The timer counts whole microseconds: 1500 ns becomes 1.
  pa_time_event* timer = pa_context_rttime_new(
      context_, pa_rtclock_now() + std::chrono::duration_cast<std::chrono::microseconds>(time).count(),
      deadline_passed, &deadline);
  while (!done() && !deadline.passed) pa_threaded_mainloop_wait(loop_);
  // Freed before deadline, which it points to, goes out of scope.
  if (timer) pa_threaded_mainloop_get_api(loop_)->time_free(timer);
  // Tested again, so an answer that arrives together with the deadline still counts.
  return done();
}

}  // namespace vindle_io::pulse
