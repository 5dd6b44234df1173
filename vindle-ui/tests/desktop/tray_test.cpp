/*
 * Exercises the tray icon over a private session bus, with a fake watcher in the place of the
 * desktop's tray host. The watcher answers on its own thread and connection, so it can reply while
 * the main thread is still inside create(). Tests then play the host through client_, a second
 * connection, and turn the main loop so that the tray can answer. Callbacks leave their results in
 * clicked_ and activated_, which the tests poll. Where a test expects success, the watcher has to
 * exist before the tray is created.
 */
#include "platform/linux/status_notifier_tray.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "session_support.hpp"

namespace vindle_ui::platform {
namespace {

using testing::turn_for;
using testing::turn_until;

// GDBus checks incoming calls against this description and answers unknown methods or wrong
// argument types with an error itself, so on_call and on_property see only what is declared here.
// The constructor registers interfaces[0], the single interface in the text.
constexpr const char* WATCHER_XML = R"XML(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
  </interface>
</node>)XML";

// A tray host's watcher on the private bus, answering on a thread of its own while the main
// thread is busy registering the icon.
class FakeWatcher {
 public:
  // The constructor returns only after the bus has answered the name request, so a tray created on
  // the next line meets a watcher that is already set up. The thread is started in the body rather
  // than the initialiser list because its callbacks use fields declared after thread_, such as
  // mutex_.
  explicit FakeWatcher(bool host_registered) : host_registered_(host_registered) {
    std::mutex ready_mutex;
    std::condition_variable ready;
    bool started = false;
    thread_ = std::thread([&] {
      // GDBus delivers calls on an exported object to the context that was the thread's default
      // when the object was registered. Without this push they would go to the global context,
      // which the main thread does not turn while it is creating the tray.
      g_main_context_push_thread_default(context_);
      GError* error = nullptr;
      gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
      // A connection of its own instead of the process-wide shared one, so the watcher is a
      // separate peer on the bus and can vanish from it alone.
      connection_ = g_dbus_connection_new_for_address_sync(
          address,
          static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                            G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
          nullptr, nullptr, &error);
      g_free(address);
      GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(WATCHER_XML, nullptr);
      static const GDBusInterfaceVTable vtable = {on_call, on_property, nullptr, {}};
      // The object goes up before the name is requested: whoever finds the name can then also
      // reach the object behind it.
      g_dbus_connection_register_object(connection_, "/StatusNotifierWatcher", info->interfaces[0], &vtable, this,
                                        nullptr, nullptr);
      g_dbus_node_info_unref(info);
      GVariant* reply = g_dbus_connection_call_sync(
          connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
          g_variant_new("(su)", "org.kde.StatusNotifierWatcher", 4u), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
          nullptr);
      if (reply) g_variant_unref(reply);
      {
        std::lock_guard lock(ready_mutex);
        started = true;
      }
      ready.notify_one();
      loop_ = g_main_loop_new(context_, FALSE);
      g_main_loop_run(loop_);
      // Closing the connection makes the bus release the watcher's name, which is how the restart
      // test makes the tray host disappear.
      g_dbus_connection_close_sync(connection_, nullptr, nullptr);
      g_object_unref(connection_);
      g_main_context_pop_thread_default(context_);
    });
    std::unique_lock lock(ready_mutex);
    // The predicate covers both a thread that is ready before the wait begins and a spurious
    // wakeup.
    ready.wait(lock, [&] { return started; });
  }

  ~FakeWatcher() {
    g_main_context_invoke(context_, [](gpointer data) {
      g_main_loop_quit(static_cast<FakeWatcher*>(data)->loop_);
      return G_SOURCE_REMOVE;
    }, this);
    // The thread uses loop_ and context_ until it returns, so both are released only after the
    // join.
    thread_.join();
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
  }

  // Returns a copy made under the lock, since the watcher's thread may append while a test
  // compares.
  std::vector<std::string> registered() {
    std::lock_guard lock(mutex_);
    return registered_;
  }

 private:
  // Stores the service string before sending the empty reply, so a caller that waits for the
  // answer can count on the entry being there. A host registration gets the same reply but is not
  // recorded.
  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                      GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<FakeWatcher*>(data);
    if (std::string_view(method) == "RegisterStatusNotifierItem") {
      const gchar* service = nullptr;
      g_variant_get(parameters, "(&s)", &service);
      std::lock_guard lock(self->mutex_);
      self->registered_.emplace_back(service);
    }
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }

  // GDBus takes over the returned variant. The list of registered items falls through to the last
  // line and reads as empty, even after an item has registered; tests ask registered() instead.
  static GVariant* on_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
                               GError**, gpointer data) {
    auto* self = static_cast<FakeWatcher*>(data);
    const std::string_view property = name;
    if (property == "IsStatusNotifierHostRegistered") return g_variant_new_boolean(self->host_registered_);
    if (property == "ProtocolVersion") return g_variant_new_int32(0);
    return g_variant_new_strv(nullptr, 0);
  }

  // False plays a desktop where the watcher runs but nothing displays the icons. It is set before
  // the thread starts and not changed later, so it is read without the lock.
  bool host_registered_;
  GMainContext* context_ = g_main_context_new();
  GMainLoop* loop_ = nullptr;
  GDBusConnection* connection_ = nullptr;
  std::thread thread_;
  std::mutex mutex_;
  std::vector<std::string> registered_;
};

class TrayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    ASSERT_NE(address, nullptr);
    // Not the shared connection, so that the calls really travel over the bus as those of a tray
    // host do.
    client_ = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    g_free(address);
    ASSERT_NE(client_, nullptr);
  }
  void TearDown() override { g_object_unref(client_); }

  // The callbacks capture the fixture, so a tray made from these options must be gone before the
  // fixture is. The tests keep it in a local variable, which ends first.
  StatusNotifierTray::Options options() {
    StatusNotifierTray::Options options;
    options.id = std::string(TRAY_ICON_ID);
    options.tooltip = std::string(TRAY_TOOLTIP);
    options.menu = TRAY_MENU;
    options.icon = app_icon_images();
    options.on_menu_item = [this](std::string_view id) { clicked_.emplace_back(id); };
    options.on_activate = [this] { ++activated_; };
    return options;
  }

  // Calls the tray from another connection while the main loop keeps serving it.
  GVariant* call(const std::string& name, const char* path, const char* interface, const char* method,
                 GVariant* args) {
    // Lives on this stack frame while the callback writes into it. The call gives up after 5
    // seconds and the wait below after 10, so a tray that stays silent still completes the
    // callback before the frame is left.
    struct Reply {
      bool done = false;
      GVariant* value = nullptr;
    } reply;
    g_dbus_connection_call(
        client_, name.c_str(), path, interface, method, args, nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer data) {
          auto* out = static_cast<Reply*>(data);
          // The error is dropped: a failed or timed-out call shows up as a null value, which
          // callers have to check. Otherwise they own the reply and must unref it.
          out->value = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
          out->done = true;
        },
        &reply);
    EXPECT_TRUE(turn_until([&] { return reply.done; }));
    return reply.value;
  }

  // Get wraps its answer as a variant inside a tuple. Unpacking with "v" takes a reference of its
  // own, so the value outlives the reply, and the caller releases it.
  GVariant* item_property(const std::string& name, const char* property_name) {
    GVariant* reply = call(name, "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get",
                           g_variant_new("(ss)", "org.kde.StatusNotifierItem", property_name));
    if (!reply) return nullptr;
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    g_variant_unref(reply);
    return value;
  }

  GDBusConnection* client_ = nullptr;
  std::vector<std::string> clicked_;
  int activated_ = 0;
};

// The first half needs a bus where nobody owns the watcher name, so the fake is created only after
// it. The second half has a watcher without a host, and the icon must give up before registering
// with it.
TEST_F(TrayTest, WithoutATrayHostTheIconFailsWithASentence) {
  auto tray = StatusNotifierTray::create(options());
  ASSERT_FALSE(tray.ok());
  EXPECT_EQ(tray.error(), "the desktop has no tray (no StatusNotifierWatcher on the session bus)");

  FakeWatcher watcher_without_host(false);
  auto hostless = StatusNotifierTray::create(options());
  ASSERT_FALSE(hostless.ok());
  EXPECT_EQ(hostless.error(), "the desktop has no tray (no tray host has registered)");
  EXPECT_TRUE(watcher_without_host.registered().empty());
}

TEST_F(TrayTest, TheIconRegistersWithItsIdTooltipAndImage) {
  FakeWatcher watcher(true);
  auto tray = StatusNotifierTray::create(options());
  ASSERT_TRUE(tray.ok()) << tray.error();
  const std::string name = tray.value()->bus_name();
  EXPECT_EQ(watcher.registered(), std::vector<std::string>{name});

  // Texts as the tray host reads them: the id, the tooltip's title and the menu's path.
  const auto text_of = [&](const char* property_name, int child) {
    // A child of -1 reads the property itself as a string, while 2 takes the third member of the
    // ToolTip tuple.
    GVariant* value = item_property(name, property_name);
    if (!value) return std::string("(none)");
    // The extra reference in the first branch makes both branches own text, so one unref below
    // fits either.
    GVariant* text = child < 0 ? g_variant_ref(value) : g_variant_get_child_value(value, child);
    std::string out = g_variant_get_string(text, nullptr);
    g_variant_unref(text);
    g_variant_unref(value);
    return out;
  };
  EXPECT_EQ(text_of("Id", -1), "main");
  EXPECT_EQ(text_of("ToolTip", 2), "Auravindle");
  EXPECT_EQ(text_of("Menu", -1), "/MenuBar");

  GVariant* pixmaps = item_property(name, "IconPixmap");
  ASSERT_NE(pixmaps, nullptr);
  ASSERT_GT(g_variant_n_children(pixmaps), 0u);
  for (gsize i = 0; i < g_variant_n_children(pixmaps); ++i) {
    gint32 width = 0, height = 0;
    GVariant* bytes = nullptr;
    // The "@ay" form hands out the byte array as one variant rather than an iterator, so its data
    // can be read as a block.
    g_variant_get_child(pixmaps, i, "(ii@ay)", &width, &height, &bytes);
    EXPECT_EQ(width, height);
    EXPECT_EQ(g_variant_n_children(bytes), static_cast<gsize>(width * height * 4));
    // The tile's centre is opaque, its corner transparent: alpha is the first byte of ARGB.
    const auto* argb = static_cast<const guint8*>(g_variant_get_data(bytes));
    EXPECT_EQ(argb[0], 0);
    // In a 22-pixel image the centre is pixel 11 * 22 + 11 = 253, whose alpha is byte 1012 of
    // 1936.
    EXPECT_EQ(argb[((height / 2) * width + width / 2) * 4], 255);
    g_variant_unref(bytes);
  }
  g_variant_unref(pixmaps);
}

TEST_F(TrayTest, TheMenuListsTheSixEntriesAndReportsClicks) {
  FakeWatcher watcher(true);
  auto tray = StatusNotifierTray::create(options());
  ASSERT_TRUE(tray.ok()) << tray.error();
  const std::string name = tray.value()->bus_name();

  // Asks for the tree below the root item 0: depth -1 sets no limit, and the empty list of names
  // asks for all properties.
  GVariant* layout = call(name, "/MenuBar", "com.canonical.dbusmenu", "GetLayout",
                          g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
  ASSERT_NE(layout, nullptr);
  // The reply holds a revision and then the root item; an item is its id, its properties and its
  // children.
  GVariant* root = g_variant_get_child_value(layout, 1);
  GVariant* children = g_variant_get_child_value(root, 2);
  // Fatal on purpose, as the loop below reads exactly six children.
  ASSERT_EQ(g_variant_n_children(children), 6u);
  std::vector<std::string> shown;
  std::map<std::string, gint32> ids;
  for (gsize i = 0; i < 6; ++i) {
    GVariant* boxed = g_variant_get_child_value(children, i);
    GVariant* child = g_variant_get_variant(boxed);
    gint32 child_id = 0;
    GVariant* props = nullptr;
    g_variant_get_child(child, 0, "i", &child_id);
    props = g_variant_get_child_value(child, 1);
    const gchar* text = nullptr;
    // Entries are told apart by their properties: a label marks a normal entry, a type without a
    // label a separator. Both separators share one key, so ids keeps the id of the second. The
    // text is borrowed from props and is copied before props is released.
    if (g_variant_lookup(props, "label", "&s", &text)) {
      shown.emplace_back(text);
      ids[text] = child_id;
    } else if (g_variant_lookup(props, "type", "&s", &text)) {
      shown.push_back(std::string("<") + text + ">");
      ids["separator"] = child_id;
    }
    g_variant_unref(props);
    g_variant_unref(child);
    g_variant_unref(boxed);
  }
  g_variant_unref(children);
  g_variant_unref(root);
  g_variant_unref(layout);
  EXPECT_EQ(shown, (std::vector<std::string>{"Show Auravindle", "<separator>", "Turn audio on / off",
                                             "Restart audio engine", "<separator>", "Quit Auravindle"}));

  const auto click = [&](gint32 id, const char* event) {
    GVariant* reply = call(name, "/MenuBar", "com.canonical.dbusmenu", "Event",
                           g_variant_new("(isvu)", id, event, g_variant_new_int32(0), 0u));
    if (reply) g_variant_unref(reply);
  };
  click(ids["Turn audio on / off"], "clicked");
  ASSERT_TRUE(turn_until([&] { return !clicked_.empty(); }));
  // Neither a hover nor a click on a separator may reach the callback. If one did, clicked_ would
  // hold three ids after the quit click and the wait for exactly two would fail.
  click(ids["Turn audio on / off"], "hovered");
  click(ids["separator"], "clicked");
  click(ids["Quit Auravindle"], "clicked");
  ASSERT_TRUE(turn_until([&] { return clicked_.size() == 2; }));
  // Leaves time for a late extra callback, which the comparison below would then show.
  turn_for(std::chrono::milliseconds(100));
  EXPECT_EQ(clicked_, (std::vector<std::string>{"toggle", "quit"}));
  EXPECT_EQ(activated_, 0);
}

TEST_F(TrayTest, ALeftClickActivates) {
  FakeWatcher watcher(true);
  auto tray = StatusNotifierTray::create(options());
  ASSERT_TRUE(tray.ok()) << tray.error();
  GVariant* reply = call(tray.value()->bus_name(), "/StatusNotifierItem", "org.kde.StatusNotifierItem", "Activate",
                         g_variant_new("(ii)", 10, 10));
  ASSERT_NE(reply, nullptr);
  g_variant_unref(reply);
  // Polls because the callback may run only after the reply has gone out.
  ASSERT_TRUE(turn_until([&] { return activated_ == 1; }));
  EXPECT_TRUE(clicked_.empty());
}

// The tray object stays the same throughout; only the watcher behind the name changes.
TEST_F(TrayTest, TheIconComesBackWhenTheTrayHostRestarts) {
  auto first = std::make_unique<FakeWatcher>(true);
  auto tray = StatusNotifierTray::create(options());
  ASSERT_TRUE(tray.ok()) << tray.error();
  first.reset();
  // Turns the loop so that the tray can notice the lost name before the next watcher takes it.
  turn_for(std::chrono::milliseconds(200));
  FakeWatcher second(true);
  ASSERT_TRUE(turn_until([&] { return !second.registered().empty(); }));
  // Exactly one registration is expected, under the bus name the tray had from the start.
  EXPECT_EQ(second.registered(), std::vector<std::string>{tray.value()->bus_name()});
}

}  // namespace
}  // namespace vindle_ui::platform
