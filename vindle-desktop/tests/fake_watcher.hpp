/*
 * Lets tray tests run without a real panel by owning the watcher's bus name and noting the service
 * strings passed to RegisterStatusNotifierItem. The constructor starts a thread that connects,
 * exports the object and tries for the name, and returns only after those tries have ended. From
 * then on the thread serves calls in its main loop while tests read the noted items or announce a
 * host. The destructor stops the loop, and the thread closes its own connection on the way out.
 */
#pragma once
// A tray host's StatusNotifierWatcher on the private session bus, answering on a thread of its
// own while the main thread (or another process) registers icons with it.

#include <gio/gio.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "session_support.hpp"

namespace vindle::desktop::testing {

// GDBus turns away calls that do not fit these signatures, so on_call can unpack the service
// string unchecked.
inline constexpr const char* WATCHER_XML = R"XML(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
  </interface>
</node>)XML";

class FakeWatcher {
 public:
  explicit FakeWatcher(bool host_registered) : host_registered_(host_registered) {
    std::mutex ready_mutex;
    std::condition_variable ready;
    bool started = false;
    thread_ = std::thread([&] {
      // Calls to the object go to the context that is the thread's default when it is registered.
      g_main_context_push_thread_default(context_);
      connection_ = private_session_connection();
      GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(WATCHER_XML, nullptr);
      static const GDBusInterfaceVTable vtable = {on_call, on_property, nullptr, {}};
      g_dbus_connection_register_object(connection_, "/StatusNotifierWatcher", info->interfaces[0], &vtable, this,
                                        nullptr, nullptr);
      g_dbus_node_info_unref(info);
      // A tray that an earlier test started may still be leaving the bus: the name is taken once
      // it is free, or the test fails saying that another process keeps it.
      const auto deadline = std::chrono::steady_clock::now() + NAME_LIMIT;
      while (!(owned_ = request_name()) && std::chrono::steady_clock::now() < deadline) g_usleep(20'000);
      {
        std::lock_guard lock(ready_mutex);
        started = true;
      }
      ready.notify_one();
      loop_ = g_main_loop_new(context_, FALSE);
      g_main_loop_run(loop_);
      g_dbus_connection_close_sync(connection_, nullptr, nullptr);
      g_object_unref(connection_);
      g_main_context_pop_thread_default(context_);
    });
    std::unique_lock lock(ready_mutex);
    // The condition also covers a thread that is done before this wait begins.
    ready.wait(lock, [&] { return started; });
    // Checked on the constructing thread; the lock taken around started makes the other thread's
    // write to owned_ visible here.
    EXPECT_TRUE(owned_) << "another process kept org.kde.StatusNotifierWatcher on the session bus";
  }

  ~FakeWatcher() {
    // Runs inside the loop on the watcher's thread, so loop_ has been set by then, although it is
    // created after the constructor is woken.
    g_main_context_invoke(context_, [](gpointer data) {
      g_main_loop_quit(static_cast<FakeWatcher*>(data)->loop_);
      return G_SOURCE_REMOVE;
    }, this);
    thread_.join();
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
  }

  std::vector<std::string> registered() {
    std::lock_guard lock(mutex_);
    return registered_;
  }

  // The bus name of the tray icon registered last, once one is; empty when none comes in time.
  std::string latest_item(std::chrono::milliseconds limit) {
    // The wait's own result is not needed: a timeout shows as an empty list below.
    turn_until([&] { return !registered().empty(); }, limit);
    const auto items = registered();
    return items.empty() ? std::string() : items.back();
  }

  // A tray host starts showing icons: the watcher says so with its signal.
  void register_host() {
    // Set before the signal goes out, so a program that reads the property on hearing it gets
    // true.
    host_registered_ = true;
    g_main_context_invoke(
        context_,
        +[](gpointer data) {
          auto* self = static_cast<FakeWatcher*>(data);
          g_dbus_connection_emit_signal(self->connection_, nullptr, "/StatusNotifierWatcher",
                                        "org.kde.StatusNotifierWatcher", "StatusNotifierHostRegistered", nullptr,
                                        nullptr);
          return G_SOURCE_REMOVE;
        },
        this);
  }

 private:
  static constexpr auto NAME_LIMIT = std::chrono::seconds(30);

  // True once this connection is the watcher (the bus's answer 1, primary owner).
  bool request_name() {
    GVariant* reply = g_dbus_connection_call_sync(
        connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", "org.kde.StatusNotifierWatcher", 4u), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE,
        -1, nullptr, nullptr);
    // A failed call counts as not owned and is tried again until the deadline.
    if (!reply) return false;
    guint32 result = 0;
    g_variant_get(reply, "(u)", &result);
    g_variant_unref(reply);
    return result == 1;
  }

  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                      GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<FakeWatcher*>(data);
    if (std::string_view(method) == "RegisterStatusNotifierItem") {
      const gchar* service = nullptr;
      g_variant_get(parameters, "(&s)", &service);
      std::lock_guard lock(self->mutex_);
      // Kept as sent and in order of arrival, repeats included, so back() is the latest.
      self->registered_.emplace_back(service);
    }
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }

  static GVariant* on_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
                               GError**, gpointer data) {
    auto* self = static_cast<FakeWatcher*>(data);
    const std::string_view property = name;
    if (property == "IsStatusNotifierHostRegistered") return g_variant_new_boolean(self->host_registered_);
    if (property == "ProtocolVersion") return g_variant_new_int32(0);
    return g_variant_new_strv(nullptr, 0);
  }

  // Atomic because the test sets it while the watcher's thread answers property reads.
  std::atomic<bool> host_registered_;
  bool owned_ = false;
  GMainContext* context_ = g_main_context_new();
  GMainLoop* loop_ = nullptr;
  GDBusConnection* connection_ = nullptr;
  std::thread thread_;
  // Guards registered_, which grows on the watcher's thread and is read from the test's.
  std::mutex mutex_;
  std::vector<std::string> registered_;
};

}  // namespace vindle::desktop::testing
