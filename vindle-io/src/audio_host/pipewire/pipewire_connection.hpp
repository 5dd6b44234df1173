#pragma once
// One connection to the PipeWire server with its own thread loop, and the audio devices (nodes)
// its registry has announced. The loop's thread runs every event of the connection; the
// streams' data callbacks run on the context's data thread.

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <pipewire/pipewire.h>

#include "vindle_core/result.hpp"

namespace vindle_io::pipewire {

// The name the server shows for the program's connections.
inline constexpr const char* APP_NAME = "Auravindle";

// How long any one request to the server may take before it counts as failed.
inline constexpr std::chrono::milliseconds SERVER_TIMEOUT{5000};

// The sentences the device layer recognises, as the other sound server backend words them.
inline constexpr const char* DEVICE_NOT_FOUND = "device not found (No such entity)";
inline constexpr const char* DEVICE_REMOVED = "device removed or disabled (Entity killed)";
inline constexpr const char* CONNECTION_LOST = "Connection terminated";

enum class NodeKind : std::uint8_t { Sink, Source };

// An audio device node as the registry announced it (the few properties a registry shows;
// the rest come from binding the node).
struct Node {
  std::uint32_t id = 0;
  NodeKind kind = NodeKind::Sink;
  std::string name;  // node.name: the key streams are opened by
  std::optional<std::string> description;
};

// The kind of node a media class is, or none for nodes that are not audio devices.
std::optional<NodeKind> node_kind(const char* media_class);

// Told on the loop's thread, with the loop locked.
class NodeWatcher {
 public:
  virtual ~NodeWatcher() = default;
  virtual void node_removed(std::uint32_t id) = 0;
  virtual void connection_lost() = 0;
};

class Connection {
 public:
  // Connects to the server that PIPEWIRE_REMOTE (or the user's runtime folder) names and waits
  // until its registry has announced every object.
  static vindle_core::Result<std::unique_ptr<Connection>> open(const char* thread_name);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  pw_thread_loop* loop() const { return loop_; }
  pw_core* core() const { return core_; }
  pw_context* context() const { return context_; }
  pw_registry* registry() const { return registry_; }

  // The rest: call with the loop locked.
  bool lost() const { return lost_; }
  bool usable() const { return !lost_; }
  // Waits until done() holds (true) or the time passes (false). Events that change what done()
  // looks at must signal the loop.
  bool wait_until(const std::function<bool()>& done, std::chrono::nanoseconds time = SERVER_TIMEOUT);
  // A round trip: afterwards every object the server had before the call is known. The error
  // is "the server did not answer in time" or the connection's loss.
  vindle_core::Result<void> sync();
  const std::map<std::uint32_t, Node>& nodes() const { return nodes_; }
  const Node* find_node(NodeKind kind, const std::string& name) const;
  // The graph's default rate (default.clock.rate), for devices that name none.
  std::optional<std::uint32_t> clock_rate() const { return clock_rate_; }

  void watch(NodeWatcher* watcher);
  void unwatch(NodeWatcher* watcher);

  class Lock {
   public:
    explicit Lock(const Connection& connection) : loop_(connection.loop_) { pw_thread_loop_lock(loop_); }
    ~Lock() { pw_thread_loop_unlock(loop_); }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

   private:
    pw_thread_loop* loop_;
  };

 private:
  Connection() = default;

  static void on_info(void* data, const pw_core_info* info);
  static void on_done(void* data, std::uint32_t id, int seq);
  static void on_error(void* data, std::uint32_t id, int seq, int res, const char* message);
  static void on_global(void* data, std::uint32_t id, std::uint32_t permissions, const char* type,
                        std::uint32_t version, const spa_dict* props);
  static void on_global_remove(void* data, std::uint32_t id);

  pw_thread_loop* loop_ = nullptr;
  pw_context* context_ = nullptr;
  pw_core* core_ = nullptr;
  pw_registry* registry_ = nullptr;
  spa_hook core_listener_{};
  spa_hook registry_listener_{};
  bool running_ = false;
  // The thread that ran the last call sent to the data loop. Made with the connection, before
  // that loop's thread exists, so that thread only ever stores into it atomically.
  std::atomic<pthread_t> data_loop_ran_on_{};
  // Touched with the loop locked, or on its thread.
  bool lost_ = false;
  int pending_sync_ = 0;
  int done_sync_ = -1;
  std::optional<std::uint32_t> clock_rate_;
  std::map<std::uint32_t, Node> nodes_;
  std::vector<NodeWatcher*> watchers_;
};

// The property as a number above 0, or none.
std::optional<std::uint32_t> positive_number(const spa_dict* props, const char* key);


}  // namespace vindle_io::pipewire
