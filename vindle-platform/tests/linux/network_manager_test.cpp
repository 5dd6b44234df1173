// The adapter names from NetworkManager, played by a fake of the test's own on a private bus:
// the connection names it gives, the readable forms where it is not there, and a manager that
// never answers costing no more than the wait given.

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "linux/adapter_labels.hpp"
#include "linux/network_manager_interfaces.hpp"
#include "vindle_testing/temp_folder.hpp"

namespace {

using namespace std::chrono_literals;
using vindle::NetAdapter;
using vindle::linux_platform::label_adapters;
using vindle::linux_platform::ManagedInterface;
using vindle::linux_platform::network_manager_interfaces;

// Far beyond what any answer takes, so only a fault reaches it.
constexpr auto GENEROUS = 20s;

// serve() picks these interfaces by position: 0 for the manager, 1 for a device, 2 for an active
// connection. A new one belongs at the end. The type of each property must match the variant that
// get_property builds for it, for example "u" with g_variant_new_uint32.
constexpr const char* INTROSPECTION = R"(<node>
  <interface name="org.freedesktop.NetworkManager">
    <property name="Devices" type="ao" access="read"/>
  </interface>
  <interface name="org.freedesktop.NetworkManager.Device">
    <property name="Interface" type="s" access="read"/>
    <property name="IpInterface" type="s" access="read"/>
    <property name="DeviceType" type="u" access="read"/>
    <property name="ActiveConnection" type="o" access="read"/>
  </interface>
  <interface name="org.freedesktop.NetworkManager.Connection.Active">
    <property name="Id" type="s" access="read"/>
  </interface>
</node>)";

// A connection of its own to the bus at address; null when there is none.
GDBusConnection* connect_to(const std::string& address) {
  // Each caller gets a connection of its own, not a shared one, so the fake and the test are
  // separate peers on the bus and either can close its side without cutting off the other. No
  // error is collected, so callers learn of a failure only from the null result.
  return g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
}

struct FakeDevice {
  std::string path;
  std::string interface;
  std::string ip_interface;  // empty: the property is left out, as for a device never connected
  std::uint32_t type = 0;
  // An object path can't be an empty string, so "/" stands for no active connection.
  std::string active = "/";
};

// A device refers to one of these by putting the same path in its active member.
struct FakeActive {
  std::string path;
  std::string id;
};

// Owns org.freedesktop.NetworkManager on the bus at address and serves the properties the
// adapter names read, on a thread of its own. A silent one owns the name and never answers.
class FakeNetworkManager {
 public:
  // Returns once the thread has reported whether it owns the name, or after GENEROUS, so a test
  // need not poll. Check ready() before relying on the fake.
  FakeNetworkManager(std::string address, std::vector<FakeDevice> devices, std::vector<FakeActive> actives, bool silent = false)
      : address_(std::move(address)), devices_(std::move(devices)), actives_(std::move(actives)), silent_(silent) {
    std::future<bool> owned = owned_.get_future();
    thread_ = std::thread([this] { serve(); });
    // The timed wait comes first because get() alone would block for good if the thread never
    // reported.
    ready_ = owned.wait_for(GENEROUS) == std::future_status::ready && owned.get();
  }

  // The thread and the GDBus callbacks hold this object's address, so it must not be copied or
  // moved.
  FakeNetworkManager(const FakeNetworkManager&) = delete;
  FakeNetworkManager& operator=(const FakeNetworkManager&) = delete;

  // The order matters: quitting the loop lets serve() clean up and return, and only after the join
  // may loop_ and context_ be released, since serve() uses both to its end.
  ~FakeNetworkManager() {
    g_main_loop_quit(loop_);
    thread_.join();
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
  }

  bool ready() const { return ready_; }

 private:
  void serve() {
    // GDBus delivers property reads and name callbacks to the context that is the thread's default
    // at registration. The push must therefore come before any registration, or they would go to a
    // context that loop_ does not run.
    g_main_context_push_thread_default(context_);
    GDBusConnection* connection = connect_to(address_);
    if (!connection) {
      // Reporting the failure here lets the constructor return at once with ready_ false instead
      // of waiting out the 20 seconds.
      owned_.set_value(false);
      g_main_context_pop_thread_default(context_);
      return;
    }
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(INTROSPECTION, nullptr);
    std::vector<guint> objects;
    guint filter = 0;
    if (silent_) {
      // No object is registered in the silent case. Without the filter GDBus would itself answer
      // calls to unknown objects with an error, which is an answer and not silence.
      filter = g_dbus_connection_add_filter(connection, drop_calls, nullptr, nullptr);
    } else {
      static const GDBusInterfaceVTable vtable{nullptr, get_property, nullptr, {}};
      const auto publish = [&](const std::string& path, int interface) {
        objects.push_back(g_dbus_connection_register_object(connection, path.c_str(), node->interfaces[interface],
                                                            &vtable, this, nullptr, nullptr));
      };
      publish("/org/freedesktop/NetworkManager", 0);
      for (const FakeDevice& device : devices_) publish(device.path, 1);
      for (const FakeActive& active : actives_) publish(active.path, 2);
    }
    // The objects are published before the name is requested, so whoever finds the name owned also
    // finds them. The callbacks arrive only once the loop below runs.
    const guint owner = g_bus_own_name_on_connection(connection, "org.freedesktop.NetworkManager",
                                                     G_BUS_NAME_OWNER_FLAGS_NONE, name_acquired, name_lost, this, nullptr);
    g_main_loop_run(loop_);
    // Everything tied to the connection is undone before it is closed and released. A filter id of
    // 0 means none was added.
    g_bus_unown_name(owner);
    for (const guint object : objects) g_dbus_connection_unregister_object(connection, object);
    if (filter) g_dbus_connection_remove_filter(connection, filter);
    g_dbus_connection_close_sync(connection, nullptr, nullptr);
    g_object_unref(connection);
    g_dbus_node_info_unref(node);
    g_main_context_pop_thread_default(context_);
  }

  static void name_acquired(GDBusConnection*, const gchar*, gpointer data) {
    static_cast<FakeNetworkManager*>(data)->settle(true);
  }
  static void name_lost(GDBusConnection*, const gchar*, gpointer data) {
    static_cast<FakeNetworkManager*>(data)->settle(false);
  }
  void settle(bool owned) {
    // A promise can be fulfilled only once, and a second set_value would throw. The name can be
    // lost after it was acquired, so only the first outcome counts. Both callbacks run on the
    // serving thread, so settled_ needs no lock.
    if (!settled_) owned_.set_value(owned);
    settled_ = true;
  }

  static GDBusMessage* drop_calls(GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer) {
    // Only incoming method calls are dropped. Replies still pass, which the connection needs to
    // get the bus's answer to its own request for the name.
    if (incoming && g_dbus_message_get_message_type(message) == G_DBUS_MESSAGE_TYPE_METHOD_CALL) {
      // The filter owns the message it is given, so swallowing it means releasing it and returning
      // null; a message let through is handed back instead.
      g_object_unref(message);
      return nullptr;
    }
    return message;
  }

  static GVariant* get_property(GDBusConnection*, const gchar*, const gchar* path, const gchar*, const gchar* name,
                                GError** error, gpointer data) {
    const auto* fake = static_cast<FakeNetworkManager*>(data);
    const std::string_view property = name;
    // The path is not checked, since the introspection data declares Devices on the manager's
    // interface alone.
    if (property == "Devices") {
      GVariantBuilder paths;
      g_variant_builder_init(&paths, G_VARIANT_TYPE_OBJECT_PATH_ARRAY);
      for (const FakeDevice& device : fake->devices_) g_variant_builder_add(&paths, "o", device.path.c_str());
      return g_variant_builder_end(&paths);
    }
    for (const FakeDevice& device : fake->devices_) {
      if (device.path != path) continue;
      if (property == "Interface") return g_variant_new_string(device.interface.c_str());
      // With an empty ip_interface no branch matches, so docker0 and enp3s0 fall through both
      // loops to the unknown property error at the end.
      if (property == "IpInterface" && !device.ip_interface.empty()) return g_variant_new_string(device.ip_interface.c_str());
      if (property == "DeviceType") return g_variant_new_uint32(device.type);
      if (property == "ActiveConnection") return g_variant_new_object_path(device.active.c_str());
    }
    for (const FakeActive& active : fake->actives_) {
      if (active.path == path && property == "Id") return g_variant_new_string(active.id.c_str());
    }
    // GDBus needs the error set whenever a getter returns null; it becomes the reply to the
    // caller.
    g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s at %s", name, path);
    return nullptr;
  }

  std::string address_;
  std::vector<FakeDevice> devices_;
  std::vector<FakeActive> actives_;
  bool silent_;
  GMainContext* context_ = g_main_context_new();
  // context_ must stay declared above loop_, because members are initialized in that order and the
  // loop is built on the context.
  GMainLoop* loop_ = g_main_loop_new(context_, FALSE);
  std::promise<bool> owned_;
  bool settled_ = false;
  bool ready_ = false;
  std::thread thread_;
};

// A private bus for the suite, and the test's own connection to it.
class NetworkManagerNames : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    // One bus serves the whole suite, while each test makes and destroys its own manager on it, so
    // the name is free again for the next test.
    bus_ = g_test_dbus_new(G_TEST_DBUS_NONE);
    g_test_dbus_up(bus_);
  }
  static void TearDownTestSuite() {
    g_test_dbus_down(bus_);
    g_object_unref(bus_);
  }

  void SetUp() override {
    client_ = connect_to(address());
    ASSERT_NE(client_, nullptr);
  }
  void TearDown() override {
    // TearDown also runs when the assertion in SetUp has failed, and client_ is then null.
    if (client_) {
      g_dbus_connection_close_sync(client_, nullptr, nullptr);
      g_object_unref(client_);
    }
  }

  static std::string address() { return g_test_dbus_get_bus_address(bus_); }

  // A laptop: Wi-Fi connected, a cable plugged but not connected, a modem online on its own
  // IP interface, and docker's bridge, which the list does not show.
  static FakeNetworkManager laptop_manager() {
    // The object is built directly in the caller's variable, which is why a type without copy or
    // move can be returned here. The modem is listed as cdc-wdm0 but carries its address on wwan0,
    // so it is found only by IpInterface; enp3s0 has no IpInterface and is found only by
    // Interface.
    return FakeNetworkManager(address(),
                              {{"/org/freedesktop/NetworkManager/Devices/1", "docker0", "", 13, "/"},
                               {"/org/freedesktop/NetworkManager/Devices/2", "wlp2s0", "wlp2s0", 2,
                                "/org/freedesktop/NetworkManager/ActiveConnection/7"},
                               {"/org/freedesktop/NetworkManager/Devices/3", "enp3s0", "", 1, "/"},
                               {"/org/freedesktop/NetworkManager/Devices/4", "cdc-wdm0", "wwan0", 8,
                                "/org/freedesktop/NetworkManager/ActiveConnection/9"}},
                              {{"/org/freedesktop/NetworkManager/ActiveConnection/7", "Home Wi-Fi 5G"},
                               {"/org/freedesktop/NetworkManager/ActiveConnection/9", "Travel data plan"}});
  }

  static std::vector<NetAdapter> laptop_adapters() {
    // The second wlp2s0 entry checks that every address of an interface is labelled, and eno9 is
    // an interface the manager does not know.
    return {{"wlp2s0", "192.168.1.20", std::nullopt},
            {"enp3s0", "10.1.0.4", std::nullopt},
            {"wwan0", "100.64.0.9", std::nullopt},
            {"wlp2s0", "192.168.7.20", std::nullopt},
            {"eno9", "10.0.0.5", std::nullopt}};
  }

  static std::vector<std::string> names_of(const std::vector<NetAdapter>& adapters) {
    std::vector<std::string> names;
    for (const NetAdapter& adapter : adapters) names.push_back(adapter.name);
    return names;
  }

  static inline GTestDBus* bus_ = nullptr;
  GDBusConnection* client_ = nullptr;
  // Stays empty and is passed as the interface folder, so the labels don't depend on the network
  // cards of the computer running the tests.
  vindle_test::TempFolder no_interfaces_;
};

TEST_F(NetworkManagerNames, ManagedInterfacesGiveTheirConnectionAndType) {
  const FakeNetworkManager manager = laptop_manager();
  ASSERT_TRUE(manager.ready());
  // This call takes a point in time as its limit, whereas label_adapters takes a duration.
  const auto found = network_manager_interfaces(client_, {"wlp2s0", "enp3s0", "wwan0", "eno9"},
                                                std::chrono::steady_clock::now() + GENEROUS);
  // Four names are asked for and three found: eno9 is left out of the result instead of getting an
  // empty entry. enp3s0 is present with an empty connection, since its active path is "/".
  ASSERT_EQ(found.size(), 3u);
  EXPECT_EQ(found.at("wlp2s0").connection, "Home Wi-Fi 5G");
  EXPECT_EQ(found.at("wlp2s0").device_type, 2u);
  EXPECT_EQ(found.at("enp3s0").connection, "");
  EXPECT_EQ(found.at("enp3s0").device_type, 1u);
  EXPECT_EQ(found.at("wwan0").connection, "Travel data plan");
  EXPECT_EQ(found.at("wwan0").device_type, 8u);
}

TEST_F(NetworkManagerNames, TheListShowsConnectionNamesElseTheManagersKind) {
  const FakeNetworkManager manager = laptop_manager();
  ASSERT_TRUE(manager.ready());
  std::vector<NetAdapter> adapters = laptop_adapters();
  label_adapters(adapters, client_, no_interfaces_.path(), GENEROUS);
  // Three sources show here: wlp2s0 and wwan0 take their connection's name, enp3s0 has none and
  // falls back to its kind, and eno9, unknown to the manager, is labelled without its help.
  EXPECT_EQ(names_of(adapters), (std::vector<std::string>{"Home Wi-Fi 5G", "Ethernet (enp3s0)", "Travel data plan",
                                                          "Home Wi-Fi 5G", "Ethernet (eno9)"}));
  EXPECT_EQ(adapters[3].ip, "192.168.7.20");
}

TEST_F(NetworkManagerNames, WithoutTheManagerTheListShowsReadableForms) {
  std::vector<NetAdapter> adapters = laptop_adapters();
  // No fake is running, so nobody owns the manager's name on this bus. With the interface folder
  // empty too, the kinds can come only from the interface names.
  label_adapters(adapters, client_, no_interfaces_.path(), GENEROUS);
  EXPECT_EQ(names_of(adapters), (std::vector<std::string>{"Wi-Fi (wlp2s0)", "Ethernet (enp3s0)",
                                                          "Mobile broadband (wwan0)", "Wi-Fi (wlp2s0)", "Ethernet (eno9)"}));
}

TEST_F(NetworkManagerNames, AManagerThatNeverAnswersCostsOnlyTheWait) {
  const FakeNetworkManager manager(address(), {}, {}, true);
  ASSERT_TRUE(manager.ready());
  std::vector<NetAdapter> adapters = laptop_adapters();
  const auto started = std::chrono::steady_clock::now();
  label_adapters(adapters, client_, no_interfaces_.path(), 200ms);
  // Without the bound the first call would wait for D-Bus's own 25 s.
  EXPECT_LT(std::chrono::steady_clock::now() - started, GENEROUS);
  // The labels equal those given when no manager exists, so running out of time leaves no entry
  // unlabelled.
  EXPECT_EQ(names_of(adapters), (std::vector<std::string>{"Wi-Fi (wlp2s0)", "Ethernet (enp3s0)",
                                                          "Mobile broadband (wwan0)", "Wi-Fi (wlp2s0)", "Ethernet (eno9)"}));
}

}  // namespace
