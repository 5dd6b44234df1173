#pragma once
// Helpers for the desktop tests; most run in a desktop session (virtual X server and private
// session bus).

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace vindle::desktop::testing {

// Turns the main loop until the condition holds or the time is up; says whether it holds.
inline bool turn_until(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    g_main_context_iteration(nullptr, FALSE);
    g_usleep(1000);
  }
  return true;
}

// Turns the main loop for a while, for checks that something does not happen.
inline void turn_for(std::chrono::milliseconds span) {
  turn_until([] { return false; }, span);
}

// Types keys as a person would, through the X test extension.
inline void xdotool(std::vector<std::string> args) {
  std::vector<char*> argv{const_cast<char*>("xdotool")};
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  gint status = 0;
  GError* error = nullptr;
  ASSERT_TRUE(g_spawn_sync(nullptr, argv.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr, nullptr,
                           &status, &error))
      << error->message;
  ASSERT_TRUE(g_spawn_check_wait_status(status, nullptr)) << "xdotool failed";
}

// A connection of the caller's own to the session bus, apart from the process's shared one;
// null without a session bus.
inline GDBusConnection* private_session_connection() {
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!address) return nullptr;
  GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
  g_free(address);
  return connection;
}

}  // namespace vindle::desktop::testing
