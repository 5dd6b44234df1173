#pragma once
// Owning handles for GLib's D-Bus objects and values, and the reads the D-Bus clients share.

#include <gio/gio.h>

#include <memory>
#include <string>

namespace vindle::linux_platform::gdbus {

struct VariantFree {
  void operator()(GVariant* value) const { g_variant_unref(value); }
};
using Variant = std::unique_ptr<GVariant, VariantFree>;

struct ErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};
using Error = std::unique_ptr<GError, ErrorFree>;

struct ObjectFree {
  void operator()(gpointer object) const { g_object_unref(object); }
};
using Bus = std::unique_ptr<GDBusConnection, ObjectFree>;

// One method call that waits up to timeout_ms for a reply of reply_type; never starts a
// service that is not running. Takes a floating parameters value; null reply on failure, with
// the reason in error.
inline Variant call(GDBusConnection* bus, const char* name, const char* path, const char* interface,
                    const char* method, GVariant* parameters, const char* reply_type, int timeout_ms, Error& error) {
  GError* raw = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(bus, name, path, interface, method, parameters,
                                                G_VARIANT_TYPE(reply_type), G_DBUS_CALL_FLAGS_NO_AUTO_START,
                                                timeout_ms, nullptr, &raw);
  error.reset(raw);
  return Variant(reply);
}

// A member of an a{sv} dictionary; null when the dictionary or the member is missing.
inline Variant lookup(GVariant* dictionary, const char* key) {
  return Variant(dictionary ? g_variant_lookup_value(dictionary, key, nullptr) : nullptr);
}

// A value's text when it is of the type given; empty otherwise.
inline std::string text_of(GVariant* value, const GVariantType* type = G_VARIANT_TYPE_STRING) {
  if (!value || !g_variant_is_of_type(value, type)) return {};
  return g_variant_get_string(value, nullptr);
}

}  // namespace vindle::linux_platform::gdbus
