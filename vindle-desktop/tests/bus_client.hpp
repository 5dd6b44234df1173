#pragma once
// A client of the private session bus for the desktop tests: its own connection, calls that
// keep the main loop turning while they wait, and the tray menu as a tray host reads it.

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "session_support.hpp"

namespace vindle::desktop::testing {

class BusClient {
 public:
  BusClient() : connection_(private_session_connection()) {
    EXPECT_NE(connection_, nullptr) << "no session bus";
  }
  ~BusClient() {
    if (connection_) g_object_unref(connection_);
  }
  BusClient(const BusClient&) = delete;
  BusClient& operator=(const BusClient&) = delete;

  // The reply (owned by the caller), or null with the error's text in error_text.
  GVariant* call(const std::string& name, const char* path, const char* interface, const char* method,
                 GVariant* args, std::string* error_text = nullptr) {
    struct Reply {
      bool done = false;
      GVariant* value = nullptr;
      std::string error;
    } reply;
    g_dbus_connection_call(
        connection_, name.c_str(), path, interface, method, args, nullptr, G_DBUS_CALL_FLAGS_NONE, 20000, nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer data) {
          auto* out = static_cast<Reply*>(data);
          GError* error = nullptr;
          out->value = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
          if (error) {
            out->error = error->message;
            g_error_free(error);
          }
          out->done = true;
        },
        &reply);
    EXPECT_TRUE(turn_until([&] { return reply.done; }, std::chrono::seconds(25)));
    if (error_text) *error_text = reply.error;
    return reply.value;
  }

  bool has_owner(const char* name) {
    GVariant* reply = call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
                           g_variant_new("(s)", name));
    if (!reply) return false;
    gboolean owned = FALSE;
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
    return owned;
  }

  // The tray menu's entries in order: (dbusmenu id, label), separators as "<separator>".
  std::vector<std::pair<int, std::string>> menu_entries(const std::string& item) {
    std::vector<std::pair<int, std::string>> entries;
    GVariant* layout = call(item, "/MenuBar", "com.canonical.dbusmenu", "GetLayout",
                            g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
    if (!layout) return entries;
    GVariant* root = g_variant_get_child_value(layout, 1);
    GVariant* children = g_variant_get_child_value(root, 2);
    for (gsize i = 0; i < g_variant_n_children(children); ++i) {
      GVariant* boxed = g_variant_get_child_value(children, i);
      GVariant* child = g_variant_get_variant(boxed);
      gint32 id = 0;
      g_variant_get_child(child, 0, "i", &id);
      GVariant* props = g_variant_get_child_value(child, 1);
      const gchar* text = nullptr;
      if (g_variant_lookup(props, "label", "&s", &text)) {
        entries.emplace_back(id, text);
      } else if (g_variant_lookup(props, "type", "&s", &text)) {
        entries.emplace_back(id, std::string("<") + text + ">");
      }
      g_variant_unref(props);
      g_variant_unref(child);
      g_variant_unref(boxed);
    }
    g_variant_unref(children);
    g_variant_unref(root);
    g_variant_unref(layout);
    return entries;
  }

  // Sends a dbusmenu event ("clicked", "hovered", ...) for the entry with that id.
  void menu_event(const std::string& item, int id, const char* event) {
    GVariant* reply = call(item, "/MenuBar", "com.canonical.dbusmenu", "Event",
                           g_variant_new("(isvu)", id, event, g_variant_new_int32(0), 0u));
    if (reply) g_variant_unref(reply);
  }

  // Clicks the entry with that label; false when the menu has none.
  bool click(const std::string& item, const std::string& label) {
    for (const auto& [id, text] : menu_entries(item)) {
      if (text == label) {
        menu_event(item, id, "clicked");
        return true;
      }
    }
    return false;
  }

 private:
  GDBusConnection* connection_ = nullptr;
};

}  // namespace vindle::desktop::testing
