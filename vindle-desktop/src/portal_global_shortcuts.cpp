#include "portal_global_shortcuts.hpp"

#include <X11/Xlib.h>
#include <gio/gio.h>

#include <algorithm>
#include <map>
#include <optional>
#include <tuple>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "main_thread.hpp"
#include "x11_global_shortcuts.hpp"

namespace vindle::desktop {

using vindle_core::fail;
using vindle_core::Result;

namespace {

constexpr const char* PORTAL_NAME = "org.freedesktop.portal.Desktop";
constexpr const char* PORTAL_PATH = "/org/freedesktop/portal/desktop";
constexpr const char* SHORTCUTS_INTERFACE = "org.freedesktop.portal.GlobalShortcuts";
constexpr const char* REQUEST_INTERFACE = "org.freedesktop.portal.Request";
constexpr const char* SESSION_INTERFACE = "org.freedesktop.portal.Session";
constexpr const char* BUS_NAME = "org.freedesktop.DBus";
constexpr const char* BUS_PATH = "/org/freedesktop/DBus";

// A request's response codes: granted, cancelled by the user; anything else ended it otherwise.
constexpr guint32 RESPONSE_GRANTED = 0;
constexpr guint32 RESPONSE_CANCELLED = 1;

constexpr const char* ALREADY_REGISTERED = "this key combination is already registered";
constexpr const char* REFUSED = "the shortcut was not allowed in the desktop's dialog";
constexpr const char* NOT_GIVEN = "the desktop did not give Auravindle this shortcut";
constexpr const char* NOT_SET = "the desktop could not set this shortcut";
constexpr const char* STOPPED = "the desktop's shortcut service stopped before it answered";
constexpr const char* UNKNOWN_FORM = "the desktop's shortcut service answered in a form Auravindle does not know";

// The shortcut's name at the portal: its canonical text, the same for every spelling.
std::string shortcut_name(const Accelerator& accel) { return accel.text(); }

// What the desktop shows beside the shortcut, the key named as the page names it:
// "Auravindle shortcut Ctrl + Alt + M", "Auravindle shortcut Volume up".
std::string description(const Accelerator& accel) {
  static constexpr std::pair<std::string_view, std::string_view> KEY_NAMES[] = {
      {"AudioVolumeUp", "Volume up"},     {"AudioVolumeDown", "Volume down"}, {"AudioVolumeMute", "Volume mute"},
      {"MediaPlayPause", "Play/Pause"},   {"MediaTrackNext", "Next track"},   {"MediaTrackPrevious", "Previous track"},
      {"MediaStop", "Stop"}};
  std::string shown = "Auravindle shortcut ";
  if (accel.modifiers & MOD_CTRL) shown += "Ctrl + ";
  if (accel.modifiers & MOD_ALT) shown += "Alt + ";
  if (accel.modifiers & MOD_SHIFT) shown += "Shift + ";
  if (accel.modifiers & MOD_SUPER) shown += "Super + ";
  std::string_view key = accel.key_code();
  for (const auto& [code, name] : KEY_NAMES) {
    if (key == code) return shown.append(name);
  }
  for (std::string_view prefix : {"Key", "Digit", "Arrow"}) {
    if (key.size() > prefix.size() && key.starts_with(prefix)) key.remove_prefix(prefix.size());
  }
  return shown.append(key);
}

// One portal request: the method call that makes it and the Response signal that ends it.
struct Answer {
  std::optional<std::string> failure;  // set when no response came
  std::string sender;                  // the unique bus name of the portal that answered
  guint32 code = 0;
  GVariant* results = nullptr;  // a{sv}, owned

  Answer() = default;
  Answer(const Answer&) = delete;
  Answer& operator=(const Answer&) = delete;
  ~Answer() {
    if (results) g_variant_unref(results);
  }
};

struct Waiting {
  Waiting(Answer* out, std::string path) : answer(out), expected_path(std::move(path)) {}

  Answer* answer;
  std::string expected_path;  // where the documented request handle is
  std::string returned_path;  // where an older portal may have put it instead
  bool answered = false;
  bool call_finished = false;
  int subscriptions = 2;

  void end(std::string failure) {
    if (answered) return;
    answered = true;
    answer->failure = std::move(failure);
  }
};

void on_response(GDBusConnection*, const gchar* sender, const gchar* path, const gchar*, const gchar*,
                 GVariant* parameters, gpointer data) {
  auto* waiting = static_cast<Waiting*>(data);
  if (waiting->answered || (path != waiting->expected_path && path != waiting->returned_path)) return;
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ua{sv})"))) return waiting->end(UNKNOWN_FORM);
  waiting->answered = true;
  waiting->answer->sender = sender ? sender : "";
  g_variant_get(parameters, "(u@a{sv})", &waiting->answer->code, &waiting->answer->results);
}

void on_owner_changed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
                      gpointer data) {
  const gchar* new_owner = "";
  g_variant_get(parameters, "(&s&s&s)", nullptr, nullptr, &new_owner);
  if (*new_owner == '\0') static_cast<Waiting*>(data)->end(STOPPED);
}

void on_called(GObject* source, GAsyncResult* result, gpointer data) {
  auto* waiting = static_cast<Waiting*>(data);
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  waiting->call_finished = true;
  if (reply) {
    const gchar* handle = nullptr;
    g_variant_get(reply, "(&o)", &handle);
    waiting->returned_path = handle;
    g_variant_unref(reply);
    return;
  }
  if (!g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
    g_dbus_error_strip_remote_error(error);
    waiting->end(fmt::format("the desktop's shortcut service failed: {}", error->message));
  }
  g_error_free(error);
}

void subscription_gone(gpointer data) { --static_cast<Waiting*>(data)->subscriptions; }

}  // namespace

struct PortalGlobalShortcuts::Impl {
  // What the main context's signal callbacks reach: it outlives the Impl until every
  // subscription has ended, which may take a turn of the loop after unsubscribing.
  struct Listener {
    Impl* impl;
    int subscriptions;
  };

  std::chrono::milliseconds answer_limit;
  PressHandler on_pressed;
  GDBusConnection* bus = nullptr;
  Listener* listener = nullptr;
  std::vector<guint> subscriptions;

  std::string session;                            // object path of the live session, or empty
  std::string session_owner;                      // unique bus name of the portal that holds it
  std::vector<Accelerator> held;                  // bound in that session
  std::map<std::string, std::uint32_t> ids;       // shortcut name -> accelerator id

  ~Impl() {
    close_session();
    if (!bus) return;
    listener->impl = nullptr;
    for (const guint id : subscriptions) g_dbus_connection_signal_unsubscribe(bus, id);
    g_object_unref(bus);
  }

  // The session bus, with the portal's signals watched on the main context.
  bool connect() {
    if (bus) return true;
    bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus) return false;
    listener = new Listener{this, 0};
    const auto ended = +[](gpointer data) {
      auto* gone = static_cast<Listener*>(data);
      if (--gone->subscriptions == 0) delete gone;
    };
    const auto subscribe = [&](const char* sender, const char* interface, const char* member, const char* path,
                               const char* arg0, GDBusSignalCallback callback) {
      ++listener->subscriptions;
      subscriptions.push_back(g_dbus_connection_signal_subscribe(
          bus, sender, interface, member, path, arg0, G_DBUS_SIGNAL_FLAGS_NONE, callback, listener, ended));
    };
    subscribe(PORTAL_NAME, SHORTCUTS_INTERFACE, "Activated", PORTAL_PATH, nullptr, on_activated);
    subscribe(PORTAL_NAME, SESSION_INTERFACE, "Closed", nullptr, nullptr, on_session_closed);
    subscribe(BUS_NAME, BUS_NAME, "NameOwnerChanged", BUS_PATH, PORTAL_NAME, on_portal_owner);
    return true;
  }

  static Impl* live(gpointer data) { return static_cast<Listener*>(data)->impl; }

  static void on_activated(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar*,
                           GVariant* parameters, gpointer data) {
    Impl* self = live(data);
    if (!self || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(osta{sv})"))) return;
    if (!sender || self->session_owner != sender) return;
    const gchar* session = nullptr;
    const gchar* name = nullptr;
    g_variant_get(parameters, "(&o&sta{sv})", &session, &name, nullptr, nullptr);
    if (self->session.empty() || self->session != session) return;
    const auto found = self->ids.find(name);
    if (found == self->ids.end() || !self->on_pressed) return;
    const std::uint32_t id = found->second;
    run_guarded([&] { self->on_pressed(id, true); });
  }

  static void on_session_closed(GDBusConnection*, const gchar*, const gchar* path, const gchar*, const gchar*,
                                GVariant*, gpointer data) {
    Impl* self = live(data);
    if (self && self->session == path) self->forget_session();
  }

  // The portal that holds the session left the bus: whatever it held for us is gone with it.
  // (The news may come late, after a new portal has taken the name and a new session.)
  static void on_portal_owner(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                              GVariant* parameters, gpointer data) {
    Impl* self = live(data);
    const gchar* old_owner = "";
    const gchar* new_owner = "";
    g_variant_get(parameters, "(&s&s&s)", nullptr, &old_owner, &new_owner);
    if (self && *new_owner == '\0' && self->session_owner == old_owner) self->forget_session();
  }

  void forget_session() {
    session.clear();
    session_owner.clear();
    held.clear();
    ids.clear();
  }

  void close_session() {
    if (!session.empty() && bus) {
      g_dbus_connection_call(bus, PORTAL_NAME, session.c_str(), SESSION_INTERFACE, "Close", nullptr, nullptr,
                             G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
    }
    forget_session();
  }

  // Whether the desktop has the portal with its shortcuts; asking starts a portal that the
  // bus knows how to start.
  bool portal_offered() {
    GVariant* reply = g_dbus_connection_call_sync(
        bus, PORTAL_NAME, PORTAL_PATH, "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", SHORTCUTS_INTERFACE, "version"), G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE,
        static_cast<int>(answer_limit.count()), nullptr, nullptr);
    if (!reply) return false;
    g_variant_unref(reply);
    return true;
  }

  // Unique for the process's bus connection, which every instance shares.
  static std::string new_token() {
    static unsigned last = 0;
    return fmt::format("auravindle{}", ++last);
  }

  // Where the portal puts a request or session made with that token, as documented: under the
  // caller's unique name without its colon and with its dots made underscores.
  std::string handle_path(const char* kind, const std::string& token) const {
    std::string sender = g_dbus_connection_get_unique_name(bus) + 1;
    std::replace(sender.begin(), sender.end(), '.', '_');
    return fmt::format("{}/{}/{}/{}", PORTAL_PATH, kind, sender, token);
  }

  // Makes the request and turns a loop of its own (the main loop stands still) until the
  // response, the portal leaving the bus, a failed call or the answer limit.
  void request(const char* method, GVariant* args, const std::string& token, Answer& answer) {
    Waiting waiting(&answer, handle_path("request", token));
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    const guint response =
        g_dbus_connection_signal_subscribe(bus, PORTAL_NAME, REQUEST_INTERFACE, "Response", nullptr, nullptr,
                                           G_DBUS_SIGNAL_FLAGS_NONE, on_response, &waiting, subscription_gone);
    const guint owner =
        g_dbus_connection_signal_subscribe(bus, BUS_NAME, BUS_NAME, "NameOwnerChanged", BUS_PATH, PORTAL_NAME,
                                           G_DBUS_SIGNAL_FLAGS_NONE, on_owner_changed, &waiting, subscription_gone);
    GCancellable* cancellable = g_cancellable_new();
    g_dbus_connection_call(bus, PORTAL_NAME, PORTAL_PATH, SHORTCUTS_INTERFACE, method, args, G_VARIANT_TYPE("(o)"),
                           G_DBUS_CALL_FLAGS_NONE, static_cast<int>(answer_limit.count()), cancellable, on_called,
                           &waiting);
    GSource* timeout = g_timeout_source_new(static_cast<guint>(answer_limit.count()));
    g_source_set_callback(
        timeout,
        +[](gpointer data) {
          static_cast<Waiting*>(data)->end("the desktop did not answer the request for shortcuts in time");
          return G_SOURCE_REMOVE;
        },
        &waiting, nullptr);
    g_source_attach(timeout, context);
    while (!waiting.answered) g_main_context_iteration(context, TRUE);
    g_source_destroy(timeout);
    g_source_unref(timeout);
    // Nothing may call back into this frame once it is gone.
    g_cancellable_cancel(cancellable);
    g_dbus_connection_signal_unsubscribe(bus, response);
    g_dbus_connection_signal_unsubscribe(bus, owner);
    while (!waiting.call_finished || waiting.subscriptions > 0) g_main_context_iteration(context, TRUE);
    g_object_unref(cancellable);
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
  }

  // A new session: its handle and the portal's unique name, or why there is none.
  Result<std::pair<std::string, std::string>> create_session() {
    const std::string token = new_token();
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
    g_variant_builder_add(&options, "{sv}", "session_handle_token", g_variant_new_string(token.c_str()));
    Answer answer;
    request("CreateSession", g_variant_new("(a{sv})", &options), token, answer);
    if (answer.failure) return fail(*answer.failure);
    if (answer.code == RESPONSE_CANCELLED) return fail(REFUSED);
    if (answer.code != RESPONSE_GRANTED) return fail(NOT_SET);
    // Documented as a string holding the object path; some portals send the path itself.
    GVariant* handle = g_variant_lookup_value(answer.results, "session_handle", nullptr);
    if (!handle) return fail(UNKNOWN_FORM);
    std::string path;
    if (g_variant_is_of_type(handle, G_VARIANT_TYPE_STRING) ||
        g_variant_is_of_type(handle, G_VARIANT_TYPE_OBJECT_PATH)) {
      path = g_variant_get_string(handle, nullptr);
    }
    g_variant_unref(handle);
    if (!g_variant_is_object_path(path.c_str())) return fail(UNKNOWN_FORM);
    return std::pair{path, answer.sender};
  }

  // Binds the list in the session: the names the desktop granted, or why it granted none.
  Result<std::vector<std::string>> bind(const std::string& in_session, const std::vector<Accelerator>& list) {
    GVariantBuilder shortcuts;
    g_variant_builder_init(&shortcuts, G_VARIANT_TYPE("a(sa{sv})"));
    for (const Accelerator& accel : list) {
      GVariantBuilder properties;
      g_variant_builder_init(&properties, G_VARIANT_TYPE_VARDICT);
      g_variant_builder_add(&properties, "{sv}", "description", g_variant_new_string(description(accel).c_str()));
      if (const std::string trigger = portal_trigger(accel); !trigger.empty()) {
        g_variant_builder_add(&properties, "{sv}", "preferred_trigger", g_variant_new_string(trigger.c_str()));
      }
      g_variant_builder_add(&shortcuts, "(sa{sv})", shortcut_name(accel).c_str(), &properties);
    }
    const std::string token = new_token();
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
    Answer answer;
    request("BindShortcuts", g_variant_new("(oa(sa{sv})sa{sv})", in_session.c_str(), &shortcuts, "", &options), token,
            answer);
    if (answer.failure) return fail(*answer.failure);
    if (answer.code == RESPONSE_CANCELLED) return fail(REFUSED);
    if (answer.code != RESPONSE_GRANTED) return fail(NOT_SET);
    std::vector<std::string> granted;
    GVariant* bound = g_variant_lookup_value(answer.results, "shortcuts", G_VARIANT_TYPE("a(sa{sv})"));
    if (!bound) return granted;
    GVariantIter iter;
    g_variant_iter_init(&iter, bound);
    const gchar* name = nullptr;
    while (g_variant_iter_next(&iter, "(&s@a{sv})", &name, nullptr)) granted.emplace_back(name);
    g_variant_unref(bound);
    return granted;
  }

  std::vector<Result<void>> register_all(std::span<const Accelerator> accels) {
    std::vector<Result<void>> results;
    std::vector<Accelerator> list = held;
    std::vector<std::size_t> asked;  // indexes of accels that go into the request
    for (std::size_t i = 0; i < accels.size(); ++i) {
      const bool taken =
          std::any_of(list.begin(), list.end(), [&](const Accelerator& a) { return a.id() == accels[i].id(); });
      results.push_back(taken ? Result<void>(fail(ALREADY_REGISTERED)) : Result<void>());
      if (!taken) {
        list.push_back(accels[i]);
        asked.push_back(i);
      }
    }
    if (asked.empty()) return results;
    const auto fail_asked = [&](const std::string& why) {
      for (const std::size_t i : asked) results[i] = fail(why);
    };
    if (!connect() || !portal_offered()) {
      fail_asked(NO_SHORTCUT_SERVICE);
      return results;
    }
    // The whole list goes into a new session, which replaces the old one.
    close_session();
    auto made = create_session();
    if (!made) {
      fail_asked(made.error());
      return results;
    }
    std::tie(session, session_owner) = made.value();
    auto granted = bind(session, list);
    if (!granted) {
      close_session();
      fail_asked(granted.error());
      return results;
    }
    for (const Accelerator& accel : list) {
      const std::string name = shortcut_name(accel);
      if (std::find(granted.value().begin(), granted.value().end(), name) == granted.value().end()) continue;
      held.push_back(accel);
      ids[name] = accel.id();
    }
    for (const std::size_t i : asked) {
      if (!ids.contains(shortcut_name(accels[i]))) results[i] = fail(NOT_GIVEN);
    }
    if (held.empty()) close_session();
    return results;
  }
};

PortalGlobalShortcuts::PortalGlobalShortcuts(std::chrono::milliseconds answer_limit)
    : impl_(std::make_unique<Impl>()) {
  impl_->answer_limit = answer_limit;
}

PortalGlobalShortcuts::~PortalGlobalShortcuts() = default;

void PortalGlobalShortcuts::set_handler(PressHandler handler) { impl_->on_pressed = std::move(handler); }

Result<void> PortalGlobalShortcuts::register_shortcut(const Accelerator& accel) {
  return impl_->register_all(std::span<const Accelerator>(&accel, 1)).front();
}

std::vector<Result<void>> PortalGlobalShortcuts::register_shortcuts(std::span<const Accelerator> accels) {
  return impl_->register_all(accels);
}

Result<void> PortalGlobalShortcuts::unregister_all() {
  impl_->close_session();
  return {};
}

std::string portal_trigger(const Accelerator& accel) {
  const char* key = XKeysymToString(keysym_for_key_code(accel.key_code()));
  if (!key) return {};
  std::string trigger;
  if (accel.modifiers & MOD_CTRL) trigger += "CTRL+";
  if (accel.modifiers & MOD_ALT) trigger += "ALT+";
  if (accel.modifiers & MOD_SHIFT) trigger += "SHIFT+";
  if (accel.modifiers & MOD_SUPER) trigger += "LOGO+";
  return trigger + key;
}

}  // namespace vindle::desktop
