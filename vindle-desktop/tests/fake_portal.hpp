/*
 * Plays both sides a shortcut client deals with: the D-Bus service and the person at the keyboard.
 * The constructor registers the portal object, asks for the name and starts a thread that runs the
 * main loop, where on_call serves requests and registers request and session objects as they are
 * asked for. The test's thread sets answers, reads what was asked and emits key presses. Both
 * threads meet in the fields under mutex_, and work meant for the portal's thread goes through
 * invoke. Destruction stops the loop and joins the thread before anything it uses is released.
 */
#pragma once
// A stand-in for the desktop's GlobalShortcuts portal on the private session bus, written from
// the portal's documented interface: CreateSession and BindShortcuts answer through Request
// objects at the documented paths (the caller's unique name and the handle token) with their
// Response signal, sessions are objects with Close, and a bound shortcut fires with Activated
// (and Deactivated) on its session. The test decides what the "user" answers and can make the
// portal leave the bus. It answers on a thread of its own, so the program may wait for it.

#include <gio/gio.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "session_support.hpp"

namespace vindle::desktop::testing {

// register_object picks interfaces by position, so their order here matters. GDBus checks incoming
// arguments against these signatures before on_call runs, which is why on_call unpacks them
// without checks.
inline constexpr const char* PORTAL_XML = R"XML(<node>
  <interface name="org.freedesktop.portal.GlobalShortcuts">
    <method name="CreateSession">
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="o" name="handle" direction="out"/>
    </method>
    <method name="BindShortcuts">
      <arg type="o" name="session_handle" direction="in"/>
      <arg type="a(sa{sv})" name="shortcuts" direction="in"/>
      <arg type="s" name="parent_window" direction="in"/>
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="o" name="request_handle" direction="out"/>
    </method>
    <method name="ListShortcuts">
      <arg type="o" name="session_handle" direction="in"/>
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="o" name="request_handle" direction="out"/>
    </method>
    <signal name="Activated">
      <arg type="o" name="session_handle"/><arg type="s" name="shortcut_id"/>
      <arg type="t" name="timestamp"/><arg type="a{sv}" name="options"/>
    </signal>
    <signal name="Deactivated">
      <arg type="o" name="session_handle"/><arg type="s" name="shortcut_id"/>
      <arg type="t" name="timestamp"/><arg type="a{sv}" name="options"/>
    </signal>
    <signal name="ShortcutsChanged">
      <arg type="o" name="session_handle"/><arg type="a(sa{sv})" name="shortcuts"/>
    </signal>
    <property name="version" type="u" access="read"/>
  </interface>
  <interface name="org.freedesktop.portal.Request">
    <method name="Close"/>
    <signal name="Response"><arg type="u" name="response"/><arg type="a{sv}" name="results"/></signal>
  </interface>
  <interface name="org.freedesktop.portal.Session">
    <method name="Close"/>
    <signal name="Closed"><arg type="a{sv}" name="details"/></signal>
    <property name="version" type="u" access="read"/>
  </interface>
</node>)XML";

class FakePortal {
 public:
  // A shortcut as the program asked for it.
  struct Shortcut {
    std::string id;
    std::string description;
    std::string preferred_trigger;
    bool operator==(const Shortcut&) const = default;
    friend void PrintTo(const Shortcut& shortcut, std::ostream* out) {
      *out << "{" << shortcut.id << ", \"" << shortcut.description << "\", " << shortcut.preferred_trigger << "}";
    }
  };

  // What the "user" answers the next BindShortcuts with.
  enum class Answer {
    grant,    // every shortcut, or only those of grant_only()
    refuse,   // the user cancels the dialog
    leave,    // the portal takes the request and leaves the bus without answering
    silence,  // the portal takes the request and never answers
  };

  // Takes the portal's name before it returns; answers from then on.
  FakePortal() {
    // Objects registered while this context is the thread's default have their calls delivered to
    // it, so they run on the portal's thread once the loop turns.
    g_main_context_push_thread_default(context_);
    connection_ = private_session_connection();
    info_ = g_dbus_node_info_new_for_xml(PORTAL_XML, nullptr);
    // Registered before the name is requested, so a caller that finds the name finds the object
    // too.
    register_object("/org/freedesktop/portal/desktop", 0);
    GVariant* reply = g_dbus_connection_call_sync(
        connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", "org.freedesktop.portal.Desktop", 4u), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
        nullptr);
    if (reply) g_variant_unref(reply);
    g_main_context_pop_thread_default(context_);
    // The default context is per thread, so it is pushed again here; the request and session
    // objects that on_call registers then land on the same context.
    thread_ = std::thread([this] {
      g_main_context_push_thread_default(context_);
      g_main_loop_run(loop_);
      g_main_context_pop_thread_default(context_);
    });
  }

  ~FakePortal() {
    // The thread must be gone before the connection, loop and context are released, since it uses
    // all three.
    invoke([this] { g_main_loop_quit(loop_); });
    thread_.join();
    // leave() or an Answer::leave may have closed the connection already.
    if (!g_dbus_connection_is_closed(connection_)) g_dbus_connection_close_sync(connection_, nullptr, nullptr);
    g_object_unref(connection_);
    g_dbus_node_info_unref(info_);
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
  }

  FakePortal(const FakePortal&) = delete;
  FakePortal& operator=(const FakePortal&) = delete;

  void answer_next_bind(Answer answer) {
    std::lock_guard lock(mutex_);
    // Holds for one bind on a known session; on_call then puts it back to grant.
    next_answer_ = answer;
  }

  // The desktop gives only these shortcuts (by id) from now on.
  void grant_only(std::vector<std::string> ids) {
    std::lock_guard lock(mutex_);
    granted_only_ = std::move(ids);
  }

  // The portal leaves the session bus, as when it stops or crashes.
  void leave() {
    // Only queued here: the connection may still be open when this returns.
    invoke([this] { g_dbus_connection_close_sync(connection_, nullptr, nullptr); });
  }

  // The shortcuts of the sessions still open, by session.
  std::map<std::string, std::vector<Shortcut>> open_sessions() {
    std::lock_guard lock(mutex_);
    return sessions_;
  }

  // The shortcuts of the last BindShortcuts, as asked.
  std::vector<Shortcut> last_bind() {
    std::lock_guard lock(mutex_);
    return last_bind_;
  }

  int create_session_calls() {
    std::lock_guard lock(mutex_);
    return create_session_calls_;
  }

  // The user presses the shortcut: Activated, then Deactivated, on the session given, else on
  // every open session that has it bound. False when none has.
  bool press(const std::string& id, std::optional<std::string> session = std::nullopt) {
    // Targets are gathered under the lock and signalled after it is released, so the D-Bus calls
    // run without holding up on_call.
    std::vector<std::string> targets;
    {
      std::lock_guard lock(mutex_);
      // A given session is taken as it is, even one that is closed or unknown, and the result is
      // then true.
      if (session) {
        targets.push_back(*session);
      } else {
        for (const auto& [path, shortcuts] : sessions_) {
          if (std::any_of(shortcuts.begin(), shortcuts.end(), [&](const Shortcut& s) { return s.id == id; })) {
            targets.push_back(path);
          }
        }
      }
    }
    for (const std::string& path : targets) {
      for (const char* signal : {"Activated", "Deactivated"}) {
        // No destination means a broadcast; receivers tell sessions apart by the path in the first
        // argument.
        g_dbus_connection_emit_signal(connection_, nullptr, "/org/freedesktop/portal/desktop",
                                      "org.freedesktop.portal.GlobalShortcuts", signal,
                                      g_variant_new("(ost@a{sv})", path.c_str(), id.c_str(), guint64{1},
                                                    g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0)),
                                      nullptr);
      }
    }
    // Sends the queued signals out before returning; whether the program has handled them yet is
    // for the test to wait for.
    g_dbus_connection_flush_sync(connection_, nullptr, nullptr);
    return !targets.empty();
  }

 private:
  // interface_index into PORTAL_XML: 0 the portal, 1 a request, 2 a session.
  guint register_object(const std::string& path, int interface_index) {
    static const GDBusInterfaceVTable vtable = {on_call, on_property, nullptr, {}};
    return g_dbus_connection_register_object(connection_, path.c_str(), info_->interfaces[interface_index], &vtable,
                                             this, nullptr, nullptr);
  }

  template <class Task>
  void invoke(Task task) {
    // The task may run on the portal's thread after this call has returned, so it sits on the heap
    // until the source's destroy callback deletes it.
    auto* owned = new Task(std::move(task));
    g_main_context_invoke_full(
        context_, G_PRIORITY_DEFAULT,
        +[](gpointer data) {
          (*static_cast<Task*>(data))();
          return G_SOURCE_REMOVE;
        },
        owned, +[](gpointer data) { delete static_cast<Task*>(data); });
  }

  // The documented handle path: the caller's unique name without the colon, dots as
  // underscores, then the caller's token.
  static std::string handle_path(const char* kind, const gchar* sender, GVariant* options, const char* key,
                                 int fallback) {
    // For sender :1.42 and token abc, a request gets
    // /org/freedesktop/portal/desktop/request/1_42/abc. Without a token the fallback number
    // serves, as in t3.
    std::string caller = sender + 1;
    std::replace(caller.begin(), caller.end(), '.', '_');
    const gchar* token = nullptr;
    std::string chosen = g_variant_lookup(options, key, "&s", &token) ? token : "t" + std::to_string(fallback);
    return "/org/freedesktop/portal/desktop/" + std::string(kind) + "/" + caller + "/" + chosen;
  }

  // A request object ends with its response.
  void respond(const std::string& request, guint registration, guint32 code, GVariant* results) {
    g_dbus_connection_emit_signal(connection_, nullptr, request.c_str(), "org.freedesktop.portal.Request", "Response",
                                  g_variant_new("(u@a{sv})", code, results), nullptr);
    // Frees the path, so a later request may use the same token.
    g_dbus_connection_unregister_object(connection_, registration);
  }

  // Runs on the portal's thread, one call at a time. Close exists on both request and session
  // objects, so the interface is looked at before the method name.
  static void on_call(GDBusConnection*, const gchar* sender, const gchar* path, const gchar* interface,
                      const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<FakePortal*>(data);
    const std::string_view name = method;
    if (std::string_view(interface) == "org.freedesktop.portal.Session") {
      std::lock_guard lock(self->mutex_);
      // Close is the interface's only method, so its name needs no check; erasing a session that
      // is already gone does nothing.
      self->sessions_.erase(path);
      return g_dbus_method_invocation_return_value(invocation, nullptr);
    }
    if (std::string_view(interface) == "org.freedesktop.portal.Request") {
      return g_dbus_method_invocation_return_value(invocation, nullptr);
    }
    if (name == "CreateSession") {
      GVariant* options = g_variant_get_child_value(parameters, 0);
      int serial = 0;
      {
        std::lock_guard lock(self->mutex_);
        serial = ++self->create_session_calls_;
      }
      const std::string request = handle_path("request", sender, options, "handle_token", serial);
      const std::string session = handle_path("session", sender, options, "session_handle_token", serial);
      g_variant_unref(options);
      // Both objects are in place before the caller hears of either.
      const guint registration = self->register_object(request, 1);
      self->register_object(session, 2);
      {
        std::lock_guard lock(self->mutex_);
        // Known but with nothing bound yet; this entry is what lets BindShortcuts accept the
        // session.
        self->sessions_[session] = {};
      }
      // The method reply carries only the request handle; the session's path follows in the
      // Response signal.
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", request.c_str()));
      GVariantBuilder results;
      g_variant_builder_init(&results, G_VARIANT_TYPE_VARDICT);
      g_variant_builder_add(&results, "{sv}", "session_handle", g_variant_new_string(session.c_str()));
      return self->respond(request, registration, 0, g_variant_builder_end(&results));
    }
    if (name == "BindShortcuts") {
      const gchar* session = nullptr;
      GVariant* shortcuts = nullptr;
      GVariant* options = nullptr;
      // The & strings are borrowed from parameters, while the @ values are new references that
      // need an unref. The parent window is skipped.
      g_variant_get(parameters, "(&o@a(sa{sv})&s@a{sv})", &session, &shortcuts, nullptr, &options);
      std::vector<Shortcut> asked;
      GVariantIter iter;
      g_variant_iter_init(&iter, shortcuts);
      const gchar* id = nullptr;
      GVariant* properties = nullptr;
      while (g_variant_iter_next(&iter, "(&s@a{sv})", &id, &properties)) {
        Shortcut shortcut{id, "", ""};
        const gchar* text = nullptr;
        if (g_variant_lookup(properties, "description", "&s", &text)) shortcut.description = text;
        if (g_variant_lookup(properties, "preferred_trigger", "&s", &text)) shortcut.preferred_trigger = text;
        asked.push_back(shortcut);
        g_variant_unref(properties);
      }
      g_variant_unref(shortcuts);
      Answer answer = Answer::grant;
      std::vector<Shortcut> given;
      {
        std::lock_guard lock(self->mutex_);
        const bool known = self->sessions_.contains(session);
        if (!known) {
          // An unknown session leaves last_bind_ and the prepared answer untouched, so that answer
          // still waits for the next valid bind.
          g_variant_unref(options);
          return g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.portal.Error.NotFound",
                                                            "Invalid session");
        }
        self->last_bind_ = asked;
        answer = self->next_answer_;
        self->next_answer_ = Answer::grant;
        for (const Shortcut& shortcut : asked) {
          // With grant_only({"a"}) and shortcuts a and b asked for, given holds only a.
          if (!self->granted_only_ || std::find(self->granted_only_->begin(), self->granted_only_->end(),
                                                shortcut.id) != self->granted_only_->end()) {
            given.push_back(shortcut);
          }
        }
        // A grant replaces the session's earlier list; the other answers leave it as it was.
        if (answer == Answer::grant) self->sessions_[session] = given;
      }
      const std::string request = handle_path("request", sender, options, "handle_token", 0);
      g_variant_unref(options);
      const guint registration = self->register_object(request, 1);
      // Sent for every answer, so even a silent portal hands out a request handle and the caller
      // is left waiting for the Response.
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", request.c_str()));
      switch (answer) {
        case Answer::grant: {
          GVariantBuilder bound;
          g_variant_builder_init(&bound, G_VARIANT_TYPE("a(sa{sv})"));
          for (const Shortcut& shortcut : given) {
            GVariantBuilder properties_out;
            g_variant_builder_init(&properties_out, G_VARIANT_TYPE_VARDICT);
            g_variant_builder_add(&properties_out, "{sv}", "description",
                                  g_variant_new_string(shortcut.description.c_str()));
            g_variant_builder_add(&properties_out, "{sv}", "trigger_description",
                                  g_variant_new_string(shortcut.preferred_trigger.c_str()));
            // The a{sv} in the format takes the builder itself and ends it, so properties_out
            // needs no g_variant_builder_end.
            g_variant_builder_add(&bound, "(sa{sv})", shortcut.id.c_str(), &properties_out);
          }
          GVariantBuilder results;
          g_variant_builder_init(&results, G_VARIANT_TYPE_VARDICT);
          g_variant_builder_add(&results, "{sv}", "shortcuts", g_variant_builder_end(&bound));
          return self->respond(request, registration, 0, g_variant_builder_end(&results));
        }
        case Answer::refuse:
          // Response code 1 with empty results tells the caller it was cancelled; a grant sends 0.
          return self->respond(request, registration, 1, g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0));
        case Answer::leave:
          // Closing can drop unsent messages, so the method reply is flushed first.
          g_dbus_connection_flush_sync(self->connection_, nullptr, nullptr);
          g_dbus_connection_close_sync(self->connection_, nullptr, nullptr);
          return;
        case Answer::silence: return;
      }
    }
    // Methods without a branch above, ListShortcuts among them, end here.
    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod", method);
  }

  static GVariant* on_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GError**,
                               gpointer) {
    // Both properties in the XML are a version of type u, so the name is not looked at.
    return g_variant_new_uint32(1);
  }

  GMainContext* context_ = g_main_context_new();
  // Built from context_, which therefore has to be declared first.
  GMainLoop* loop_ = g_main_loop_new(context_, FALSE);
  GDBusConnection* connection_ = nullptr;
  GDBusNodeInfo* info_ = nullptr;
  std::thread thread_;
  // Guards the fields below, which both threads use; connection_ is set before the thread starts.
  std::mutex mutex_;
  Answer next_answer_ = Answer::grant;
  // No value means no limit, which differs from an empty list: that grants nothing.
  std::optional<std::vector<std::string>> granted_only_;
  std::map<std::string, std::vector<Shortcut>> sessions_;
  std::vector<Shortcut> last_bind_;
  int create_session_calls_ = 0;
};

}  // namespace vindle::desktop::testing
