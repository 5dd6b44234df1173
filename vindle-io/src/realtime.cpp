/*
 * Gets real-time scheduling for the calling thread. RealtimeKit is asked first over the system
 * D-Bus, and if that fails the thread sets SCHED_FIFO on itself; only when both refuse does the
 * caller get a failure, which carries both reasons. ask_for_realtime reduces this to a bool and
 * passes a refusal to a note that speaks once, however many threads are refused.
 */
#include "vindle_io/realtime.hpp"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>

#include <fmt/format.h>
#include <gio/gio.h>

namespace vindle_io {

using vindle_core::fail;
using vindle_core::Result;

namespace {

constexpr const char* RTKIT_SERVICE = "org.freedesktop.RealtimeKit1";
constexpr const char* RTKIT_PATH = "/org/freedesktop/RealtimeKit1";
constexpr int DBUS_TIMEOUT_MS = 1000;

// These deleters need no null check, because unique_ptr does not call its deleter on a null
// pointer.
struct ErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};
struct VariantUnref {
  void operator()(GVariant* value) const { g_variant_unref(value); }
};
struct ObjectUnref {
  void operator()(void* object) const { g_object_unref(object); }
};
using Error = std::unique_ptr<GError, ErrorFree>;
using Variant = std::unique_ptr<GVariant, VariantUnref>;

std::string text_of(GError* error) { return error ? error->message : "unknown error"; }

// One property of RealtimeKit's object, or null with error set.
Variant rtkit_property(GDBusConnection* bus, const char* name, Error& error) {
  GError* raw = nullptr;
  Variant reply(g_dbus_connection_call_sync(bus, RTKIT_SERVICE, RTKIT_PATH, "org.freedesktop.DBus.Properties", "Get",
                                            g_variant_new("(ss)", RTKIT_SERVICE, name), G_VARIANT_TYPE("(v)"),
                                            G_DBUS_CALL_FLAGS_NONE, DBUS_TIMEOUT_MS, nullptr, &raw));
  // raw is null after a successful call, so this also clears an error left from an earlier one.
  error.reset(raw);
  if (!reply) return nullptr;
  GVariant* inner = nullptr;
  // The "v" format hands out a new reference to the inner value, which therefore needs its own
  // owner and outlives the reply.
  g_variant_get(reply.get(), "(v)", &inner);
  return Variant(inner);
}

// RealtimeKit grants real-time only to processes that cap a real-time thread's CPU time
// between two sleeps; the audio threads sleep every few milliseconds.
Result<void> through_rtkit(pid_t thread, int wanted_priority) {
  GError* raw = nullptr;
  std::unique_ptr<GDBusConnection, ObjectUnref> bus(g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, &raw));
  Error error(raw);
  if (!bus) return fail(fmt::format("no system bus: {}", text_of(error.get())));

  const Variant max_priority = rtkit_property(bus.get(), "MaxRealtimePriority", error);
  if (!max_priority) return fail(fmt::format("RealtimeKit: {}", text_of(error.get())));
  const Variant max_rttime = rtkit_property(bus.get(), "RTTimeUSecMax", error);
  if (!max_rttime) return fail(fmt::format("RealtimeKit: {}", text_of(error.get())));
  const std::int64_t rttime_usec = g_variant_get_int64(max_rttime.get());
  // RealtimeKit's maximum caps the wish: 50 wanted with a maximum of 20 asks for 20.
  const int priority = std::min(wanted_priority, static_cast<int>(g_variant_get_int32(max_priority.get())));

  rlimit limit{};
  if (getrlimit(RLIMIT_RTTIME, &limit) != 0) return fail(fmt::format("RLIMIT_RTTIME: {}", std::strerror(errno)));
  const auto wanted = static_cast<rlim_t>(rttime_usec);
  // The limit is only lowered, since an unprivileged process cannot raise a hard limit again. With
  // 200000 wanted, a hard limit of 300000 comes down to 200000 and one of 150000 stays. It applies
  // to the whole process, so later threads usually find it already set. It has to be in place
  // before the request below.
  if (limit.rlim_max == RLIM_INFINITY || limit.rlim_max > wanted) {
    limit.rlim_cur = limit.rlim_max = wanted;
    if (setrlimit(RLIMIT_RTTIME, &limit) != 0) return fail(fmt::format("RLIMIT_RTTIME: {}", std::strerror(errno)));
  }

  // GLib needs the error pointer to be null on entry; raw still is, because the bus call succeeded
  // and rtkit_property uses its own.
  Variant reply(g_dbus_connection_call_sync(
      bus.get(), RTKIT_SERVICE, RTKIT_PATH, RTKIT_SERVICE, "MakeThreadRealtime",
      g_variant_new("(tu)", static_cast<guint64>(thread), static_cast<guint32>(priority)), nullptr,
      G_DBUS_CALL_FLAGS_NONE, DBUS_TIMEOUT_MS, nullptr, &raw));
  error.reset(raw);
  if (!reply) return fail(fmt::format("RealtimeKit: {}", text_of(error.get())));
  return {};
}

Result<void> by_the_kernel(int priority) {
  sched_param param{};
  param.sched_priority = priority;
  // Children started from this thread do not inherit its priority.
  const int error = pthread_setschedparam(pthread_self(), SCHED_FIFO | SCHED_RESET_ON_FORK, &param);
  // pthread_setschedparam returns its error number and does not report through errno.
  if (error != 0) return fail(fmt::format("SCHED_FIFO: {}", std::strerror(error)));
  return {};
}

}  // namespace

Result<void> make_this_thread_realtime(int priority) {
  // RealtimeKit knows a thread by its kernel id, which pthread_self() does not give.
  const auto thread = static_cast<pid_t>(syscall(SYS_gettid));
  // One request at a time: an engine's threads start together, and GLib sets up its shared
  // system-bus state under its own futex locks, which ThreadSanitizer cannot see (it reported
  // two threads' first requests as a race inside GLib).
  static std::mutex one_request;
  std::unique_lock request(one_request);
  auto rtkit = through_rtkit(thread, priority);
  // Released before the fallback, which does not touch the bus and acts only on the calling
  // thread, so waiting threads can go on to their own requests.
  request.unlock();
  if (rtkit) return {};
  auto kernel = by_the_kernel(priority);
  if (kernel) return {};
  return fail(fmt::format("{}; {}", rtkit.error(), kernel.error()));
}

void RealtimeRefusalNote::refused(std::string_view reason) {
  // The atomic exchange lets exactly one caller through even when several threads are refused at
  // once; later reasons are dropped.
  if (said_.exchange(true)) return;
  say_(fmt::format("real-time scheduling refused ({}): the audio threads run at normal priority", reason));
}

RealtimeRefusalNote& process_realtime_note() {
  // A function-local static is built once even if threads arrive together. The line is printed
  // with an explicit length because a string_view need not end in a null character.
  static RealtimeRefusalNote note([](std::string_view line) {
    std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
  });
  return note;
}

bool ask_for_realtime(RealtimeRefusalNote& note, int priority) {
  auto granted = make_this_thread_realtime(priority);
  if (!granted) note.refused(granted.error());
  return granted.ok();
}

}  // namespace vindle_io
