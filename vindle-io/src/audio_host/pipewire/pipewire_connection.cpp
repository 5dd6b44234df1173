/*
 * Keeps one connection to the PipeWire server and a list of its audio sinks and sources. Callbacks
 * on the connection's thread loop fill the node list, the clock rate and the done and lost marks;
 * callers read them under the loop's lock. A caller that needs an answer sends a sync and sleeps
 * in wait_until, which on_done or on_error wakes by signalling the loop. Registered watchers hear
 * from the same callbacks when a listed node disappears or the connection breaks.
 */
#include "pipewire_connection.hpp"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string_view>
#include <thread>

#include <fmt/format.h>

namespace vindle_io::pipewire {

using vindle_core::fail;
using vindle_core::Result;

namespace {

void initialise_library() {
  static std::once_flag once;
  std::call_once(once, [] { pw_init(nullptr, nullptr); });
}

// Contexts share the library's plugin handles, loaded with the first and released with the
// last: made and destroyed one at a time, as queries and engines come and go on many threads.
std::mutex& contexts_mutex() {
  static std::mutex mutex;
  return mutex;
}

const pw_core_events& core_events(void (*info)(void*, const pw_core_info*), void (*done)(void*, std::uint32_t, int),
                                  void (*error)(void*, std::uint32_t, int, int, const char*)) {
  // Static because the library keeps a pointer to the table, not a copy, for as long as a listener
  // is hooked. It is built from the first call's handlers, so a later call with different ones
  // would still get these.
  static const pw_core_events events = [&] {
    pw_core_events made{};
    made.version = PW_VERSION_CORE_EVENTS;
    made.info = info;
    made.done = done;
    made.error = error;
    return made;
  }();
  return events;
}

const pw_registry_events& registry_events(void (*global)(void*, std::uint32_t, std::uint32_t, const char*,
                                                         std::uint32_t, const spa_dict*),
                                          void (*global_remove)(void*, std::uint32_t)) {
  static const pw_registry_events events = [&] {
    pw_registry_events made{};
    made.version = PW_VERSION_REGISTRY_EVENTS;
    made.global = global;
    made.global_remove = global_remove;
    return made;
  }();
  return events;
}

// Returns once the loop's own thread runs what is sent to it. The library runs what is sent to
// a loop whose thread has not entered it yet on the sender instead, its stop among it: a loop
// stopped that early can miss its stop, keep polling for good and hang whoever joins it.
// Not for a thread loop: waiting there lets go of its lock and takes it again.
void wait_until_looping(pw_loop* loop, std::atomic<pthread_t>& ran_on) {
  const pthread_t caller = pthread_self();
  for (;;) {
    // Reset before each try: only a run on another thread can change the value, so finding the
    // caller's own id afterwards means the loop has not been entered yet.
    ran_on.store(caller, std::memory_order_relaxed);
    // The true argument makes the call block until the function has run, so ran_on is settled when
    // it returns.
    pw_loop_invoke(
        loop,
        [](spa_loop*, bool, std::uint32_t, const void*, std::size_t, void* ran) {
          static_cast<std::atomic<pthread_t>*>(ran)->store(pthread_self(), std::memory_order_release);
          return 0;
        },
        0, nullptr, 0, true, &ran_on);
    if (!pthread_equal(ran_on.load(std::memory_order_acquire), caller)) return;
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
}

}  // namespace

// The whole text must be a decimal number: "48000" gives 48000, while "48000 Hz", "0", an empty
// text or a missing key give nothing.
std::optional<std::uint32_t> positive_number(const spa_dict* props, const char* key) {
  const char* text = props ? spa_dict_lookup(props, key) : nullptr;
  if (!text) return std::nullopt;
  char* end = nullptr;
  const unsigned long value = std::strtoul(text, &end, 10);
  if (end == text || *end != '\0' || value == 0 || value > UINT32_MAX) return std::nullopt;
  return static_cast<std::uint32_t>(value);
}

std::optional<NodeKind> node_kind(const char* media_class) {
  if (!media_class) return std::nullopt;
  const std::string_view kind = media_class;
  if (kind == "Audio/Sink") return NodeKind::Sink;
  if (kind == "Audio/Source" || kind == "Audio/Source/Virtual") return NodeKind::Source;
  return std::nullopt;
}

Result<std::unique_ptr<Connection>> Connection::open(const char* thread_name) {
  initialise_library();
  // Owned from the first step, so every early return below runs the destructor, which releases
  // just what had been made by then.
  std::unique_ptr<Connection> connection(new Connection());
  connection->loop_ = pw_thread_loop_new(thread_name, nullptr);
  if (!connection->loop_) return fail("cannot create the sound server's event loop");
  {
    // The lock ends with this block: the failure return below runs the destructor, which takes the
    // same mutex and would deadlock if it were still held.
    std::lock_guard one_at_a_time(contexts_mutex());
    connection->context_ = pw_context_new(pw_thread_loop_get_loop(connection->loop_), nullptr, 0);
  }
  if (!connection->context_) return fail("cannot create a sound server connection");
  wait_until_looping(pw_data_loop_get_loop(pw_context_get_data_loop(connection->context_)),
                     connection->data_loop_ran_on_);

  // Connected before the loop's thread starts, so that a server that is not there never starts
  // it (see wait_until_looping); once started, the round trip below has it in its loop.
  connection->core_ =
      pw_context_connect(connection->context_, pw_properties_new(PW_KEY_APP_NAME, APP_NAME, nullptr), 0);
  if (!connection->core_) {
    return fail(fmt::format("cannot connect to the sound server: {}", std::strerror(errno)));
  }
  // Both listeners are hooked before the loop's thread runs, so no event can be dispatched before
  // its handler is in place, and no lock is needed yet.
  pw_core_add_listener(connection->core_, &connection->core_listener_, &core_events(on_info, on_done, on_error),
                       connection.get());
  connection->registry_ = pw_core_get_registry(connection->core_, PW_VERSION_REGISTRY, 0);
  if (!connection->registry_) return fail("cannot connect to the sound server: no registry");
  pw_registry_add_listener(connection->registry_, &connection->registry_listener_,
                           &registry_events(on_global, on_global_remove), connection.get());
  if (pw_thread_loop_start(connection->loop_) < 0) return fail("cannot start the sound server's event loop");
  connection->running_ = true;

  Lock hold(*connection);
  // The registry was requested before this sync and the server answers in order, so the nodes that
  // already exist are in nodes_ when open returns.
  if (auto synced = connection->sync(); !synced) {
    return fail(fmt::format("cannot connect to the sound server: {}", synced.error()));
  }
  return connection;
}

// Call without the loop's lock held. The proxies are torn down under the lock because the loop's
// thread may be dispatching to them; it is released before the stop, which joins that thread and
// would hang if the thread were waiting for it.
Connection::~Connection() {
  if (running_) pw_thread_loop_lock(loop_);
  if (registry_) {
    spa_hook_remove(&registry_listener_);
    pw_proxy_destroy(reinterpret_cast<pw_proxy*>(registry_));
  }
  if (core_) {
    spa_hook_remove(&core_listener_);
    pw_core_disconnect(core_);
  }
  if (running_) {
    pw_thread_loop_unlock(loop_);
    pw_thread_loop_stop(loop_);
  }
  std::lock_guard one_at_a_time(contexts_mutex());
  // The context goes before the loop it was made on.
  if (context_) pw_context_destroy(context_);
  if (loop_) pw_thread_loop_destroy(loop_);
}

// Call with the loop's lock held; the wait releases it while sleeping, so callbacks can change
// what done looks at. A time of zero or less only checks once.
bool Connection::wait_until(const std::function<bool()>& done, std::chrono::nanoseconds time) {
  if (done()) return true;
  if (time <= std::chrono::nanoseconds::zero()) return false;
  timespec deadline{};
  // An absolute deadline, so signals meant for other waits do not lengthen this one.
  pw_thread_loop_get_time(loop_, &deadline, time.count());
  while (!done()) {
    if (pw_thread_loop_timed_wait_full(loop_, &deadline) == -ETIMEDOUT) return done();
  }
  return true;
}

Result<void> Connection::sync() {
  if (lost_) return fail(CONNECTION_LOST);
  const int seq = pw_core_sync(core_, PW_ID_CORE, pending_sync_);
  if (seq < 0) return fail(std::strerror(-seq));
  pending_sync_ = seq;
  // A lost connection ends the wait too, as its answer would never come.
  if (!wait_until([&] { return done_sync_ == seq || lost_; })) return fail("the sound server did not answer in time");
  if (lost_) return fail(CONNECTION_LOST);
  return {};
}

// The pointer leads into nodes_: use it under the loop's lock and not after the node may have been
// removed.
const Node* Connection::find_node(NodeKind kind, const std::string& name) const {
  for (const auto& [id, node] : nodes_) {
    if (node.kind == kind && node.name == name) return &node;
  }
  return nullptr;
}

// Watchers are not owned; each must unwatch before it is destroyed.
void Connection::watch(NodeWatcher* watcher) { watchers_.push_back(watcher); }

void Connection::unwatch(NodeWatcher* watcher) { std::erase(watchers_, watcher); }

void Connection::on_info(void* data, const pw_core_info* info) {
  auto* self = static_cast<Connection*>(data);
  // A missing or unusable rate leaves the earlier value standing.
  if (auto rate = positive_number(info->props, "default.clock.rate")) self->clock_rate_ = rate;
}

void Connection::on_done(void* data, std::uint32_t id, int seq) {
  auto* self = static_cast<Connection*>(data);
  if (id != PW_ID_CORE) return;
  self->done_sync_ = seq;
  pw_thread_loop_signal(self->loop_, false);
}

void Connection::on_error(void* data, std::uint32_t id, int, int res, const char*) {
  auto* self = static_cast<Connection*>(data);
  // Errors about single objects (a stream's node) reach their owners; only a broken
  // connection concerns everyone.
  if (id != PW_ID_CORE || res != -EPIPE || self->lost_) return;
  self->lost_ = true;
  // Iterates over a copy, since a watcher may call unwatch from its callback and change the list.
  for (NodeWatcher* watcher : std::vector<NodeWatcher*>(self->watchers_)) watcher->connection_lost();
  pw_thread_loop_signal(self->loop_, false);
}

void Connection::on_global(void* data, std::uint32_t id, std::uint32_t, const char* type, std::uint32_t,
                           const spa_dict* props) {
  auto* self = static_cast<Connection*>(data);
  if (!props || std::strcmp(type, PW_TYPE_INTERFACE_Node) != 0) return;
  const std::optional<NodeKind> kind = node_kind(spa_dict_lookup(props, PW_KEY_MEDIA_CLASS));
  const char* name = spa_dict_lookup(props, PW_KEY_NODE_NAME);
  if (!kind || !name) return;
  Node node;
  node.id = id;
  node.kind = *kind;
  node.name = name;
  // The description is preferred, then the nick; an empty text counts as missing.
  for (const char* key : {PW_KEY_NODE_DESCRIPTION, PW_KEY_NODE_NICK}) {
    if (const char* text = spa_dict_lookup(props, key); text && *text) {
      node.description = text;
      break;
    }
  }
  self->nodes_[id] = std::move(node);
}

void Connection::on_global_remove(void* data, std::uint32_t id) {
  auto* self = static_cast<Connection*>(data);
  // Removals arrive for every kind of object, so ids that on_global did not list stop here. The
  // entry is gone before the watchers are told, so find_node no longer returns it to them.
  if (self->nodes_.erase(id) == 0) return;
  for (NodeWatcher* watcher : std::vector<NodeWatcher*>(self->watchers_)) watcher->node_removed(id);
}


}  // namespace vindle_io::pipewire
