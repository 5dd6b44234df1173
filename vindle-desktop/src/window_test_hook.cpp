/*
 * Lets a D-Bus client on the session bus run script in a web view's page and read back the result
 * as text. Creating the hook takes a reference on the view, joins the bus, publishes one object
 * and then claims the bus name. Each Evaluate call is wrapped as an async function and handed to
 * the view, and the D-Bus reply is sent later, when the script settles. The free functions read
 * the environment and supply the script that gathers page errors.
 */
#include "window_test_hook.hpp"

#include <gio/gio.h>

#include <cstdlib>
#include <string_view>

#include <fmt/format.h>

namespace vindle::desktop {

using vindle_core::fail;
using vindle_core::Result;

namespace {

constexpr const char* HOOK_XML = R"XML(<node>
  <interface name="app.auravindle.TestHook">
    <method name="Evaluate">
      <arg name="body" type="s" direction="in"/>
      <arg name="json" type="s" direction="out"/>
    </method>
  </interface>
</node>)XML";

constexpr const char* PAGE_SCRIPT = R"JS(
  window.__problems = [];
  document.addEventListener('securitypolicyviolation', (e) => __problems.push(`${e.violatedDirective} ${e.blockedURI}`));
  window.addEventListener('error', (e) => __problems.push(`error ${e.message}`));
  window.addEventListener('unhandledrejection', (e) => __problems.push(`unhandled ${e.reason}`));
)JS";

}  // namespace

// An empty value counts as unset, while any other text, even "0", turns the hook on.
bool test_hook_wanted() {
  const char* value = std::getenv(TEST_HOOK_VARIABLE);
  return value && *value;
}

// Only the exact texts "on" and "off" count, and only while the hook itself is wanted; "ON" gives
// nullopt.
std::optional<bool> test_hook_compositing() {
  const char* value = std::getenv("AURAVINDLE_TEST_COMPOSITING");
  if (!test_hook_wanted() || !value) return std::nullopt;
  if (std::string_view(value) == "on") return true;
  if (std::string_view(value) == "off") return false;
  return std::nullopt;
}

std::string test_hook_page_script() { return PAGE_SCRIPT; }

struct WindowTestHook::Impl {
  WebKitWebView* view = nullptr;
  GDBusConnection* connection = nullptr;
  GDBusNodeInfo* info = nullptr;
  guint registration = 0;
  guint name = 0;

  // Runs for a half-built Impl too when create fails, so each step checks its field. The object is
  // unregistered while the connection is still held, because the registration carries a raw
  // pointer to this Impl.
  ~Impl() {
    if (name) g_bus_unown_name(name);
    if (registration) g_dbus_connection_unregister_object(connection, registration);
    if (connection) g_object_unref(connection);
    if (info) g_dbus_node_info_unref(info);
    if (view) g_object_unref(view);
  }

  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
                      GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    const gchar* body = nullptr;
    g_variant_get(parameters, "(&s)", &body);
    // Doubled braces are literal ones to fmt. The body "return 1 + 1" is answered with "2"; a
    // promise it returns is awaited before being turned into JSON.
    const std::string wrapped = fmt::format("return JSON.stringify(await (async () => {{ {} }})());", body);
    webkit_web_view_call_async_javascript_function(
        self->view, wrapped.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
        +[](GObject* view, GAsyncResult* result, gpointer call) {
          auto* pending = static_cast<GDBusMethodInvocation*>(call);
          GError* error = nullptr;
          JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
          // Null means the script threw or could not run. Either reply consumes the invocation, so
          // each path sends exactly one.
          if (!value) {
            g_dbus_method_invocation_return_dbus_error(pending, "app.auravindle.TestHook.Exception", error->message);
            g_error_free(error);
            return;
          }
          // JSON.stringify gives undefined, not a string, for a body that returns nothing.
          gchar* text = jsc_value_is_undefined(value) ? g_strdup("undefined") : jsc_value_to_string(value);
          g_dbus_method_invocation_return_value(pending, g_variant_new("(s)", text));
          g_free(text);
          g_object_unref(value);
        },
        invocation);
  }
};

WindowTestHook::WindowTestHook(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
WindowTestHook::~WindowTestHook() = default;

Result<std::unique_ptr<WindowTestHook>> WindowTestHook::create(WebKitWebView* view) {
  auto impl = std::make_unique<Impl>();
  impl->view = WEBKIT_WEB_VIEW(g_object_ref(view));
  GError* error = nullptr;
  impl->connection = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!impl->connection) {
    std::string text = error->message;
    g_error_free(error);
    return fail(fmt::format("the test hook cannot reach the session bus: {}", text));
  }
  impl->info = g_dbus_node_info_new_for_xml(HOOK_XML, nullptr);
  static const GDBusInterfaceVTable vtable = {Impl::on_call, nullptr, nullptr, {}};
  // Impl's address stays the same when the unique_ptr moves into the hook below.
  impl->registration = g_dbus_connection_register_object(impl->connection, TEST_HOOK_PATH, impl->info->interfaces[0],
                                                         &vtable, impl.get(), nullptr, &error);
  if (!impl->registration) {
    std::string text = error->message;
    g_error_free(error);
    return fail(fmt::format("the test hook cannot publish itself: {}", text));
  }
  // Claimed last, so the object already answers when a client sees the name.
  impl->name = g_bus_own_name_on_connection(impl->connection, TEST_HOOK_BUS_NAME, G_BUS_NAME_OWNER_FLAGS_NONE,
                                            nullptr, nullptr, nullptr, nullptr);
  return std::unique_ptr<WindowTestHook>(new WindowTestHook(std::move(impl)));
}

}  // namespace vindle::desktop
