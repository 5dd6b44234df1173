// NetworkManager's D-Bus API: the manager's Devices, each device's IpInterface (else Interface),
// DeviceType and ActiveConnection, and that active connection's Id. Every call waits only for
// what is left of the caller's deadline, so a slow manager costs the deadline and no more.

#include "network_manager_interfaces.hpp"

#include "gdbus_values.hpp"

namespace vindle::linux_platform {

namespace {

using gdbus::lookup;
using gdbus::text_of;
using gdbus::Variant;

constexpr const char* SERVICE = "org.freedesktop.NetworkManager";
constexpr const char* MANAGER_PATH = "/org/freedesktop/NetworkManager";
constexpr const char* MANAGER_INTERFACE = "org.freedesktop.NetworkManager";
constexpr const char* DEVICE_INTERFACE = "org.freedesktop.NetworkManager.Device";
constexpr const char* ACTIVE_INTERFACE = "org.freedesktop.NetworkManager.Connection.Active";
constexpr const char* PROPERTIES_INTERFACE = "org.freedesktop.DBus.Properties";

class ManagerReader {
 public:
  ManagerReader(GDBusConnection* bus, std::chrono::steady_clock::time_point deadline) : bus_(bus), deadline_(deadline) {}

  // One property's value; null on an error or once the deadline has passed.
  Variant property(const char* path, const char* interface, const char* name) {
    Variant reply = call(path, "Get", g_variant_new("(ss)", interface, name), "(v)");
    if (!reply) return reply;
    GVariant* boxed = nullptr;
    g_variant_get(reply.get(), "(v)", &boxed);
    return Variant(boxed);
  }

  // All properties of one interface as a{sv}; null on an error or once the deadline has passed.
  Variant properties(const char* path, const char* interface) {
    Variant reply = call(path, "GetAll", g_variant_new("(s)", interface), "(a{sv})");
    if (!reply) return reply;
    return Variant(g_variant_get_child_value(reply.get(), 0));
  }

 private:
  Variant call(const char* path, const char* method, GVariant* parameters, const char* reply_type) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline_ - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      g_variant_unref(g_variant_ref_sink(parameters));
      return nullptr;
    }
    gdbus::Error ignored;
    return gdbus::call(bus_, SERVICE, path, PROPERTIES_INTERFACE, method, parameters, reply_type,
                       static_cast<int>(left.count()), ignored);
  }

  GDBusConnection* bus_;
  std::chrono::steady_clock::time_point deadline_;
};

std::uint32_t number_of(GVariant* value) {
  return value && g_variant_is_of_type(value, G_VARIANT_TYPE_UINT32) ? g_variant_get_uint32(value) : 0;
}

}  // namespace

std::map<std::string, ManagedInterface> network_manager_interfaces(GDBusConnection* bus,
                                                                   const std::set<std::string>& wanted,
                                                                   std::chrono::steady_clock::time_point deadline) {
  std::map<std::string, ManagedInterface> found;
  if (!bus || wanted.empty()) return found;
  ManagerReader reader(bus, deadline);
  const Variant devices = reader.property(MANAGER_PATH, MANAGER_INTERFACE, "Devices");
  if (!devices || !g_variant_is_of_type(devices.get(), G_VARIANT_TYPE_OBJECT_PATH_ARRAY)) return found;
  GVariantIter paths;
  g_variant_iter_init(&paths, devices.get());
  const gchar* path = nullptr;
  while (found.size() < wanted.size() && g_variant_iter_next(&paths, "&o", &path)) {
    const Variant device = reader.properties(path, DEVICE_INTERFACE);
    if (!device) continue;
    // A modem's device is its serial port; the addresses sit on its IP interface.
    std::string name = text_of(lookup(device.get(), "IpInterface").get());
    if (name.empty()) name = text_of(lookup(device.get(), "Interface").get());
    if (!wanted.contains(name) || found.contains(name)) continue;
    ManagedInterface& managed = found[name];
    managed.device_type = number_of(lookup(device.get(), "DeviceType").get());
    const std::string active = text_of(lookup(device.get(), "ActiveConnection").get(), G_VARIANT_TYPE_OBJECT_PATH);
    if (!active.empty() && active != "/") {
      managed.connection = text_of(reader.property(active.c_str(), ACTIVE_INTERFACE, "Id").get());
    }
  }
  return found;
}

}  // namespace vindle::linux_platform
