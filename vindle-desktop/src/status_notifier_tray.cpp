/*
 * Shows a tray icon over D-Bus by exporting an item object and a dbusmenu object, taking a bus
 * name and registering that name with the desktop's StatusNotifierWatcher. start() does this with
 * blocking calls, so the first result is known before the main loop turns. After that, a name
 * watch and a signal subscription start asynchronous calls that keep the shown state current as
 * trays come, go or restart. The watcher's unique name ties each answer to the watcher that was
 * asked. Clicks arrive as method calls and are passed to the callbacks in the options.
 */
#include "status_notifier_tray.hpp"

#include <gio/gio.h>
#include <unistd.h>

#include <atomic>
#include <memory>

#include <fmt/format.h>

namespace vindle::desktop {

using vindle_core::fail;
using vindle_core::Result;

namespace {

// Registration passes just a bus name, so the host looks for the item at this conventional path.
// The menu's path is told to it through the item's Menu property.
constexpr const char* ITEM_PATH = "/StatusNotifierItem";
constexpr const char* MENU_PATH = "/MenuBar";
constexpr const char* WATCHER_PATH = "/StatusNotifierWatcher";
// Applies to each call on its own. At start the calls block, so a watcher that hangs can hold the
// caller this long more than once.
constexpr int BUS_CALL_TIMEOUT_MS = 5000;

// GDBus checks incoming calls and property reads against this XML, so the argument types here must
// match what the handlers unpack. The order of the two interfaces matters too: start() takes the
// item as interfaces[0] and the menu as interfaces[1].
constexpr const char* INTROSPECTION = R"XML(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconThemePath" type="s" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
  <interface name="com.canonical.dbusmenu">
    <property name="Version" type="u" access="read"/>
    <property name="TextDirection" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="IconThemePath" type="as" access="read"/>
    <method name="GetLayout">
      <arg name="parentId" type="i" direction="in"/>
      <arg name="recursionDepth" type="i" direction="in"/>
      <arg name="propertyNames" type="as" direction="in"/>
      <arg name="revision" type="u" direction="out"/>
      <arg name="layout" type="(ia{sv}av)" direction="out"/>
    </method>
    <method name="GetGroupProperties">
      <arg name="ids" type="ai" direction="in"/>
      <arg name="propertyNames" type="as" direction="in"/>
      <arg name="properties" type="a(ia{sv})" direction="out"/>
    </method>
    <method name="GetProperty">
      <arg name="id" type="i" direction="in"/>
      <arg name="name" type="s" direction="in"/>
      <arg name="value" type="v" direction="out"/>
    </method>
    <method name="Event">
      <arg name="id" type="i" direction="in"/>
      <arg name="eventId" type="s" direction="in"/>
      <arg name="data" type="v" direction="in"/>
      <arg name="timestamp" type="u" direction="in"/>
    </method>
    <method name="EventGroup">
      <arg name="events" type="a(isvu)" direction="in"/>
      <arg name="idErrors" type="ai" direction="out"/>
    </method>
    <method name="AboutToShow">
      <arg name="id" type="i" direction="in"/>
      <arg name="needUpdate" type="b" direction="out"/>
    </method>
    <method name="AboutToShowGroup">
      <arg name="ids" type="ai" direction="in"/>
      <arg name="updatesNeeded" type="ai" direction="out"/>
      <arg name="idErrors" type="ai" direction="out"/>
    </method>
    <signal name="ItemsPropertiesUpdated">
      <arg name="updatedProps" type="a(ia{sv})"/>
      <arg name="removedProps" type="a(ias)"/>
    </signal>
    <signal name="LayoutUpdated"><arg name="revision" type="u"/><arg name="parent" type="i"/></signal>
    <signal name="ItemActivationRequested"><arg name="id" type="i"/><arg name="timestamp" type="u"/></signal>
  </interface>
</node>)XML";

// The menu stays as it was given to create(), so each layout carries the same revision and the
// AboutToShow calls answer that nothing needs updating.
constexpr guint32 MENU_REVISION = 1;

// Copies the message and frees the error; null gives a stand-by text. The caller's own pointer is
// not reset, so it must not be used again afterwards.
std::string error_text(GError* error) {
  std::string text = error ? error->message : "unknown error";
  g_clear_error(&error);
  return text;
}

// dbusmenu reads a single underscore as a mnemonic mark.
std::string menu_label(std::string_view text) {
  // The text "save_as" becomes "save__as", which the menu then shows with one underscore.
  std::string label;
  for (const char c : text) {
    if (c == '_') label += '_';
    label += c;
  }
  return label;
}

// Makes the bus names of several trays in one process differ.
std::atomic<int> tray_count{0};

constexpr const char* NO_WATCHER = "the desktop has no tray (no StatusNotifierWatcher on the session bus)";
constexpr const char* NO_HOST = "the desktop has no tray (no tray host has registered)";

// The watcher's answer to IsStatusNotifierHostRegistered; a watcher that cannot tell is taken
// at its word that it shows icons.
bool host_registered(GVariant* reply) {
  // A failed call gives no reply and counts as yes, as does a value that is not a boolean. An
  // explicit false is what makes the answer no.
  if (!reply) return true;
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  const bool registered = !g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) || g_variant_get_boolean(value);
  g_variant_unref(value);
  return registered;
}

}  // namespace

// Holds what the tray owns and serves as the data of its D-Bus callbacks, so its address must not
// change. Zero ids and null pointers mean "not made yet", which lets the destructor clean up after
// start() has failed at any step.
struct StatusNotifierTray::Impl {
  Options options;  // dbusmenu id of a menu entry = index + 1; 0 is the root
  GVariant* icon = nullptr;  // the icon's pixmaps, built once
  GDBusConnection* connection = nullptr;
  GDBusNodeInfo* introspection = nullptr;
  GCancellable* cancellable = g_cancellable_new();  // ends the calls still out when the tray goes
  guint item_registration = 0;
  guint menu_registration = 0;
  guint watcher_watch = 0;
  guint watcher_signals = 0;
  // Compared with the owner stored in each request, so that a late answer from an earlier watcher
  // is dropped.
  std::string watcher_owner;  // the unique bus name of the watcher last asked to show the icon
  bool accepted = false;      // that watcher took the registration
  // Set directly at start, without a call to on_shown; later changes go through set_shown, which
  // reports them.
  bool shown = false;
  // Empty while the icon shows. The first value already fits the case where start finds no
  // watcher.
  std::string missing = NO_WATCHER;
  // Filled in once the name is really owned, so the destructor does not try to release a name that
  // was refused.
  std::string bus_name;

  // Cancelling comes first: calls still out then end as cancelled, and their callback leaves this
  // object alone. The registrations go next, so that no further bus call is directed here. The
  // name is released by hand because the session connection is shared within the process and may
  // outlive this tray's reference to it.
  ~Impl() {
    g_cancellable_cancel(cancellable);
    if (watcher_watch) g_bus_unwatch_name(watcher_watch);
    if (connection) {
      if (watcher_signals) g_dbus_connection_signal_unsubscribe(connection, watcher_signals);
      if (item_registration) g_dbus_connection_unregister_object(connection, item_registration);
      if (menu_registration) g_dbus_connection_unregister_object(connection, menu_registration);
      if (!bus_name.empty()) {
        g_dbus_connection_call(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                               "ReleaseName", g_variant_new("(s)", bus_name.c_str()), nullptr,
                               G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
      }
      g_object_unref(connection);
    }
    g_object_unref(cancellable);
    if (introspection) g_dbus_node_info_unref(introspection);
    if (icon) g_variant_unref(icon);
  }

  // Images are square: the one size is sent as both width and height.
  static GVariant* icon_pixmaps(const std::vector<IconImage>& images) {
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("a(iiay)"));
    for (const IconImage& image : images) {
      // ARGB32 in network byte order.
      std::vector<guint8> bytes;
      bytes.reserve(image.argb.size() * 4);
      for (const std::uint32_t pixel : image.argb) {
        // Shifts of 24, 16, 8 and 0 put alpha first whatever the machine's byte order: 0x80FF0040
        // becomes the bytes 80 FF 00 40.
        for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(static_cast<guint8>(pixel >> shift));
      }
      // Copies the bytes, so the vector may end with this round of the loop.
      GVariant* data = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, bytes.data(), bytes.size(), 1);
      g_variant_builder_add(&builder, "(ii@ay)", image.size, image.size, data);
    }
    return g_variant_builder_end(&builder);
  }

  // The element type is spelled out because an empty array has no child to take it from.
  static GVariant* empty_pixmaps() { return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0); }

  GVariant* item_property(const char* name) const {
    const std::string_view property = name;
    if (property == "Category") return g_variant_new_string("ApplicationStatus");
    if (property == "Id") return g_variant_new_string(options.id.c_str());
    if (property == "Title") return g_variant_new_string(options.tooltip.c_str());
    if (property == "Status") return g_variant_new_string("Active");
    if (property == "WindowId") return g_variant_new_int32(0);
    // GDBus uses up one reference of what a property read returns. The other values are new and
    // floating, but the icon is kept for later reads, so it needs an extra reference; without it a
    // read would use up the tray's own.
    if (property == "IconPixmap") return g_variant_ref(icon);
    if (property == "OverlayIconPixmap" || property == "AttentionIconPixmap") return empty_pixmaps();
    if (property == "ToolTip") {
      // The fields are icon name, icon pixmaps, title and text; the tooltip goes in as the title.
      return g_variant_new("(s@a(iiay)ss)", "", empty_pixmaps(), options.tooltip.c_str(), "");
    }
    // False tells the host that the item handles Activate itself and is more than a menu.
    if (property == "ItemIsMenu") return g_variant_new_boolean(FALSE);
    if (property == "Menu") return g_variant_new_object_path(MENU_PATH);
    if (property == "IconName") return g_variant_new_string(options.icon_name.c_str());
    // IconThemePath, OverlayIconName, AttentionIconName, AttentionMovieName
    return g_variant_new_string("");
  }

  // The four names are those the introspection data declares for this interface, so null is not
  // expected in answer to a valid read.
  static GVariant* menu_bus_property(const char* name) {
    const std::string_view property = name;
    if (property == "Version") return g_variant_new_uint32(3);
    if (property == "TextDirection") return g_variant_new_string("ltr");
    if (property == "Status") return g_variant_new_string("normal");
    if (property == "IconThemePath") return g_variant_new_strv(nullptr, 0);
    return nullptr;
  }

  // The properties of a menu entry (0 = root), limited to the names asked for when any are.
  GVariant* entry_properties(int id, const gchar* const* wanted) const {
    // A null or empty list of names means no filter, and all the entry's properties are given.
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("a{sv}"));
    const auto add = [&](const char* name, GVariant* value) {
      if (wanted && wanted[0] && !g_strv_contains(wanted, name)) {
        // The builder would have taken over the floating value. Since it is left out here, it is
        // sunk and released, or it would leak.
        g_variant_unref(g_variant_ref_sink(value));
        return;
      }
      g_variant_builder_add(&builder, "{sv}", name, value);
    };
    if (id == 0) {
      add("children-display", g_variant_new_string("submenu"));
    } else {
      // Id 3 reads menu[2]. Nothing is checked here: callers must have passed the id through
      // known_entry, or this reads outside the menu.
      const MenuEntry& entry = options.menu[static_cast<std::size_t>(id - 1)];
      if (entry.separator()) {
        add("type", g_variant_new_string("separator"));
      } else {
        add("label", g_variant_new_string(menu_label(entry.text).c_str()));
        add("enabled", g_variant_new_boolean(TRUE));
        add("visible", g_variant_new_boolean(TRUE));
      }
    }
    return g_variant_builder_end(&builder);
  }

  // The root counts as known. With three entries, 0 to 3 pass while -1 and 4 do not.
  bool known_entry(int id) const { return id >= 0 && static_cast<std::size_t>(id) <= options.menu.size(); }

  // Builds one node, with its children when it is the root and depth is not 0. In dbusmenu a depth
  // of -1 asks for the whole tree; it passes the test and reaches the entries as -2, which does no
  // harm because entries have no children.
  GVariant* layout(int id, int depth, const gchar* const* wanted) const {
    GVariantBuilder children;
    g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
    if (id == 0 && depth != 0) {
      for (std::size_t i = 1; i <= options.menu.size(); ++i) {
        g_variant_builder_add(&children, "v", layout(static_cast<int>(i), depth - 1, wanted));
      }
    }
    return g_variant_new("(i@a{sv}@av)", id, entry_properties(id, wanted), g_variant_builder_end(&children));
  }

  // Runs a clicked item's handler after the reply has gone out.
  void clicked(int id) {
    // The id comes from another program, so it is checked again here. The root, unknown ids and
    // separators are ignored, and the handler gets the entry's own id rather than its place in the
    // menu.
    if (id <= 0 || !known_entry(id)) return;
    const MenuEntry& entry = options.menu[static_cast<std::size_t>(id - 1)];
    if (entry.separator() || !options.on_menu_item) return;
    options.on_menu_item(entry.id);
  }

  static void on_item_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                           GVariant*, GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    // Replied to before the handler runs, so the tray does not wait for the handler's work. The
    // reply also gives up the invocation, which must not be used after it. Methods other than
    // Activate are acknowledged and do nothing more.
    g_dbus_method_invocation_return_value(invocation, nullptr);
    if (std::string_view(method) == "Activate" && self->options.on_activate) self->options.on_activate();
  }

  static GVariant* on_item_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
                                    GError**, gpointer data) {
    return static_cast<Impl*>(data)->item_property(name);
  }

  static void on_menu_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method_name,
                           GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    const std::string_view method = method_name;
    if (method == "GetLayout") {
      gint32 parent = 0, depth = 0;
      const gchar** wanted = nullptr;
      // This format hands out an array whose strings still belong to parameters, so the array
      // alone is freed, on the error path as well.
      g_variant_get(parameters, "(ii^a&s)", &parent, &depth, &wanted);
      if (!self->known_entry(parent)) {
        g_free(wanted);
        g_dbus_method_invocation_return_dbus_error(invocation, "com.canonical.dbusmenu.Error", "no such menu entry");
        return;
      }
      g_dbus_method_invocation_return_value(invocation,
                                            g_variant_new("(u@(ia{sv}av))", MENU_REVISION, self->layout(parent, depth, wanted)));
      g_free(wanted);
    } else if (method == "GetGroupProperties") {
      GVariantIter* ids = nullptr;
      const gchar** wanted = nullptr;
      g_variant_get(parameters, "(ai^a&s)", &ids, &wanted);
      GVariantBuilder builder;
      g_variant_builder_init(&builder, G_VARIANT_TYPE("a(ia{sv})"));
      gint32 id = 0;
      while (g_variant_iter_next(ids, "i", &id)) {
        // Unknown ids are left out of the reply instead of failing the whole call.
        if (self->known_entry(id)) g_variant_builder_add(&builder, "(i@a{sv})", id, self->entry_properties(id, wanted));
      }
      g_variant_iter_free(ids);
      g_free(wanted);
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(@a(ia{sv}))", g_variant_builder_end(&builder)));
    } else if (method == "GetProperty") {
      gint32 id = 0;
      const gchar* name = nullptr;
      g_variant_get(parameters, "(i&s)", &id, &name);
      GVariant* value = nullptr;
      if (self->known_entry(id)) {
        // Built without a filter and then searched for the one name. The dictionary is floating
        // and nobody takes it over, so it is sunk and released here; the value found has a
        // reference of its own and outlives it.
        GVariant* properties = self->entry_properties(id, nullptr);
        value = g_variant_lookup_value(properties, name, nullptr);
        g_variant_unref(g_variant_ref_sink(properties));
      }
      // Reached for an unknown id as well as for a property the entry does not have.
      if (!value) {
        g_dbus_method_invocation_return_dbus_error(invocation, "com.canonical.dbusmenu.Error", "no such property");
        return;
      }
      // The new variant takes its own reference to value, so the one from the lookup is released
      // afterwards.
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(@v)", g_variant_new_variant(value)));
      g_variant_unref(value);
    } else if (method == "Event") {
      gint32 id = 0;
      const gchar* event = nullptr;
      g_variant_get(parameters, "(i&svu)", &id, &event, nullptr, nullptr);
      // Tested before the reply, because event points into the parameters, and these may be freed
      // along with the invocation.
      const bool clicked = std::string_view(event) == "clicked";
      g_dbus_method_invocation_return_value(invocation, nullptr);
      if (clicked) self->clicked(id);
    } else if (method == "EventGroup") {
      GVariantIter* events = nullptr;
      g_variant_get(parameters, "(a(isvu))", &events);
      // Clicks are gathered first and run after the reply, so handlers delay neither the answer
      // nor the check of the remaining events.
      std::vector<int> clicks;
      GVariantBuilder errors;
      g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
      gint32 id = 0;
      const gchar* event = nullptr;
      GVariant* event_data = nullptr;
      guint32 timestamp = 0;
      // Each round frees the event data of the round before, and the last call frees the rest.
      // Leaving the loop early would leak the current one.
      while (g_variant_iter_loop(events, "(i&svu)", &id, &event, &event_data, &timestamp)) {
        if (!self->known_entry(id)) {
          g_variant_builder_add(&errors, "i", id);
        } else if (std::string_view(event) == "clicked") {
          clicks.push_back(id);
        }
      }
      g_variant_iter_free(events);
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(@ai)", g_variant_builder_end(&errors)));
      for (const int click : clicks) self->clicked(click);
    } else if (method == "AboutToShow") {
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", FALSE));
    } else if (method == "AboutToShowGroup") {
      g_dbus_method_invocation_return_value(
          invocation, g_variant_new("(@ai@ai)", g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0),
                                    g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0)));
    } else {
      g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod", method_name);
    }
  }

  static GVariant* on_menu_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
                                    GError**, gpointer) {
    return menu_bus_property(name);
  }

  // Blocks until the reply or the timeout. The caller owns the reply; null means failure, with the
  // error set when a place for it was given. NO_AUTO_START keeps the call from starting a service
  // that is not running.
  GVariant* call(const char* name, const char* path, const char* interface, const char* method, GVariant* args,
                 GError** error) const {
    return g_dbus_connection_call_sync(connection, name, path, interface, method, args, nullptr,
                                       G_DBUS_CALL_FLAGS_NO_AUTO_START, BUS_CALL_TIMEOUT_MS, nullptr, error);
  }

  // --- Registering with the desktop's tray ------------------------------------------------

  void set_shown(bool now, std::string why) {
    // The reason is updated even when the state is not: if the watcher goes while no host was
    // there, the text changes but on_shown stays quiet. The callback comes last, so it can already
    // read both new values.
    missing = now ? std::string() : std::move(why);
    if (now == shown) return;
    shown = now;
    if (options.on_shown) options.on_shown(now);
  }

  using Answer = void (Impl::*)(GVariant* reply, const char* error);

  // Calls the current watcher; its answer is taken only while that watcher is still the one
  // (a tray that restarted has a new one) and the tray still exists.
  void ask_watcher(const char* interface, const char* method, GVariant* args, Answer then) {
    // Travels with one request. The owner is a copy, since watcher_owner may change before the
    // answer comes.
    struct Call {
      Impl* self;
      std::string owner;
      Answer then;
    };
    g_dbus_connection_call(
        connection, watcher_owner.c_str(), WATCHER_PATH, interface, method, args, nullptr,
        G_DBUS_CALL_FLAGS_NO_AUTO_START, BUS_CALL_TIMEOUT_MS, cancellable,
        +[](GObject* source, GAsyncResult* result, gpointer data) {
          // Freed on each path, including cancellation, where this callback still runs. The test
          // for cancellation has to come before call->self is read, because that object may be
          // gone by then.
          std::unique_ptr<Call> call(static_cast<Call*>(data));
          GError* error = nullptr;
          GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
          // Cancelled: the tray is gone, and self with it.
          if (!g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED) && call->owner == call->self->watcher_owner) {
            (call->self->*call->then)(reply, error ? error->message : "");
          }
          if (reply) g_variant_unref(reply);
          g_clear_error(&error);
        },
        new Call{this, watcher_owner, then});
  }

  // The second step after a registration, repeated when a host comes or goes. It reads the
  // watcher's property through the standard Properties interface.
  void ask_host() {
    ask_watcher("org.freedesktop.DBus.Properties", "Get",
                g_variant_new("(ss)", STATUS_NOTIFIER_WATCHER.data(), "IsStatusNotifierHostRegistered"),
                &Impl::host_answered);
  }

  // Being accepted by the watcher does not yet put the icon on screen, since a host has to draw
  // it. The state therefore changes after the next answer, or at once on a refusal.
  void registered(GVariant* reply, const char* error) {
    if (!reply) return set_shown(false, fmt::format("the tray host refused the icon: {}", error));
    accepted = true;
    ask_host();
  }

  // A failed call arrives as a null reply, which host_registered counts as shown.
  void host_answered(GVariant* reply, const char*) {
    if (accepted) set_shown(host_registered(reply), NO_HOST);
  }

  // The watcher's name has an owner: at start when a tray runs, later when one starts (a panel
  // that comes after the program) or restarts, since a restarted tray has forgotten its icons.
  static void on_watcher_appeared(GDBusConnection*, const gchar*, const gchar* owner, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    if (self->watcher_owner == owner) return;  // asked at start already
    // Set before asking, because ask_watcher calls this name and stores it with the request. From
    // here on, answers from the previous watcher no longer match.
    self->watcher_owner = owner;
    self->accepted = false;
    self->ask_watcher(STATUS_NOTIFIER_WATCHER.data(), "RegisterStatusNotifierItem",
                      g_variant_new("(s)", self->bus_name.c_str()), &Impl::registered);
  }

  // Also runs soon after start when there is no watcher. The icon is not shown then either, so
  // on_shown is not called. Clearing the owner makes answers still on their way count for nothing.
  static void on_watcher_vanished(GDBusConnection*, const gchar*, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    self->watcher_owner.clear();
    self->accepted = false;
    self->set_shown(false, NO_WATCHER);
  }

  // A tray host came or went while the watcher stayed.
  static void on_watcher_signal(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* signal,
                                GVariant*, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    const std::string_view name = signal;
    // The subscription takes signals from any sender, so the sender is checked here. Before the
    // registration is accepted there is no need to ask, as registered() does so itself.
    if (!self->accepted || self->watcher_owner != sender) return;
    if (name == "StatusNotifierHostRegistered" || name == "StatusNotifierHostUnregistered") self->ask_host();
  }

  // At start, while nothing else runs: registers at once when the tray is there, so that the
  // caller knows before the loop turns whether the icon shows.
  void register_now() {
    GError* error = nullptr;
    GVariant* owner = call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetNameOwner",
                           g_variant_new("(s)", STATUS_NOTIFIER_WATCHER.data()), &error);
    if (!owner) {
      g_clear_error(&error);  // no watcher: the watch registers once one appears
      return;
    }
    const gchar* unique = nullptr;
    g_variant_get(owner, "(&s)", &unique);
    // The unique name, in the style of ":1.42", pins the calls below to this one watcher. It also
    // lets on_watcher_appeared see that this watcher has been asked already and skip a second
    // registration.
    watcher_owner = unique;
    g_variant_unref(owner);
    GVariant* reply = call(watcher_owner.c_str(), WATCHER_PATH, STATUS_NOTIFIER_WATCHER.data(),
                           "RegisterStatusNotifierItem", g_variant_new("(s)", bus_name.c_str()), &error);
    // A refusal leaves watcher_owner set, so the watch does not ask the same watcher again, but a
    // new one is asked when it appears.
    if (!reply) {
      missing = fmt::format("the tray host refused the icon: {}", error_text(error));
      return;
    }
    g_variant_unref(reply);
    accepted = true;
    // No error is collected: a failed call gives null, which counts as shown.
    GVariant* host = call(watcher_owner.c_str(), WATCHER_PATH, "org.freedesktop.DBus.Properties", "Get",
                          g_variant_new("(ss)", STATUS_NOTIFIER_WATCHER.data(), "IsStatusNotifierHostRegistered"),
                          nullptr);
    shown = host_registered(host);
    if (host) g_variant_unref(host);
    missing = shown ? "" : NO_HOST;
  }

  // The order matters. Both objects are exported and the name is owned before the registration,
  // because the host may read the item as soon as it hears of it. A missing watcher is no failure
  // here, but a missing bus, object or name is.
  Result<void> start() {
    GError* error = nullptr;
    connection = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!connection) return fail(fmt::format("cannot reach the session bus: {}", error_text(error)));

    // Turns the floating variant into a reference the tray owns until its destructor runs.
    icon = g_variant_ref_sink(icon_pixmaps(options.icon));
    introspection = g_dbus_node_info_new_for_xml(INTROSPECTION, nullptr);
    // The third entry, the property setter, is null because the introspection data declares the
    // properties as read-only.
    static const GDBusInterfaceVTable item_vtable = {on_item_call, on_item_property, nullptr, {}};
    static const GDBusInterfaceVTable menu_vtable = {on_menu_call, on_menu_property, nullptr, {}};
    item_registration = g_dbus_connection_register_object(connection, ITEM_PATH, introspection->interfaces[0],
                                                          &item_vtable, this, nullptr, &error);
    if (!item_registration) return fail(fmt::format("cannot publish the tray icon: {}", error_text(error)));
    menu_registration = g_dbus_connection_register_object(connection, MENU_PATH, introspection->interfaces[1],
                                                          &menu_vtable, this, nullptr, &error);
    if (!menu_registration) return fail(fmt::format("cannot publish the tray menu: {}", error_text(error)));

    // In a process with id 4242 the first tray is org.kde.StatusNotifierItem-4242-1 and the second
    // ends in -2.
    const std::string name = fmt::format("org.kde.StatusNotifierItem-{}-{}", ::getpid(), ++tray_count);
    GVariant* requested = call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                               "RequestName", g_variant_new("(su)", name.c_str(), 4u /* do not queue */), &error);
    if (!requested) return fail(fmt::format("cannot take the tray icon's bus name: {}", error_text(error)));
    guint32 outcome = 0;
    g_variant_get(requested, "(u)", &outcome);
    g_variant_unref(requested);
    if (outcome != 1 /* primary owner */) return fail(fmt::format("the bus name {} is taken", name));
    bus_name = name;

    // Subscribed before register_now asks about the host, so a host that comes or goes just after
    // that answer is still noticed. With no sender and no signal name given, on_watcher_signal
    // does the filtering.
    watcher_signals = g_dbus_connection_signal_subscribe(connection, nullptr, STATUS_NOTIFIER_WATCHER.data(), nullptr,
                                                         WATCHER_PATH, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
                                                         on_watcher_signal, this, nullptr);
    register_now();
    // Started after register_now has stored the owner, which is what keeps a watcher already asked
    // from being asked twice.
    watcher_watch = g_bus_watch_name_on_connection(connection, STATUS_NOTIFIER_WATCHER.data(),
                                                   G_BUS_NAME_WATCHER_FLAGS_NONE, on_watcher_appeared,
                                                   on_watcher_vanished, this, nullptr);
    return {};
  }
};

StatusNotifierTray::StatusNotifierTray(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
StatusNotifierTray::~StatusNotifierTray() = default;

const std::string& StatusNotifierTray::bus_name() const { return impl_->bus_name; }
bool StatusNotifierTray::shown() const { return impl_->shown; }
const std::string& StatusNotifierTray::missing() const { return impl_->missing; }

// Succeeds even where no tray shows the icon; shown() and missing() tell that. When start() fails,
// impl is destroyed on return and undoes the steps already taken. The options must be in place
// first, since start() builds the icon from them.
Result<std::unique_ptr<StatusNotifierTray>> StatusNotifierTray::create(Options options) {
  auto impl = std::make_unique<Impl>();
  impl->options = std::move(options);
  if (auto started = impl->start(); !started) return started.failure();
  return std::unique_ptr<StatusNotifierTray>(new StatusNotifierTray(std::move(impl)));
}

}  // namespace vindle::desktop
