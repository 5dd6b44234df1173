/*
 * Checks the tray icon from the desktop's side of the session bus. A FakeWatcher stands in for the
 * tray, with or without a host, while bus_ reads the icon's properties and menu and sends clicks.
 * The icon's callbacks record what they are told in the fixture, and the tests compare those
 * records. Changes after create() are waited for by turning the main loop; when a watcher is
 * already there, the tests expect the registration to be complete as create() returns.
 */
#include "status_notifier_tray.hpp"

#include <gtest/gtest.h>

#include <map>
#include <memory>

#include "bus_client.hpp"
#include "fake_watcher.hpp"
#include "session_support.hpp"

namespace vindle::desktop {
namespace {

using testing::FakeWatcher;
using testing::turn_for;
using testing::turn_until;

// The callbacks from options() hold a pointer to the fixture. The trays are locals of the test
// bodies, so they are gone before the fixture's records are.
class TrayTest : public ::testing::Test {
 protected:
  StatusNotifierTray::Options options() {
    StatusNotifierTray::Options options;
    options.id = std::string(TRAY_ICON_ID);
    options.tooltip = std::string(TRAY_TOOLTIP);
    options.menu = TRAY_MENU;
    options.icon = app_icon_images();
    options.on_menu_item = [this](std::string_view id) { clicked_.emplace_back(id); };
    options.on_activate = [this] { ++activated_; };
    options.on_shown = [this](bool shown) { shown_changes_.push_back(shown); };
    return options;
  }

  GVariant* call(const std::string& name, const char* path, const char* interface, const char* method,
                 GVariant* args) {
    return bus_.call(name, path, interface, method, args);
  }

  // Returns a reference the caller must release, or null when the call gives no reply. Get wraps
  // its answer in a variant; unpacking it takes a reference of its own, so the reply can be
  // released first.
  GVariant* item_property(const std::string& name, const char* property_name) {
    GVariant* reply = call(name, "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get",
                           g_variant_new("(ss)", "org.kde.StatusNotifierItem", property_name));
    if (!reply) return nullptr;
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    g_variant_unref(reply);
    return value;
  }

  testing::BusClient bus_;
  std::vector<std::string> clicked_;
  int activated_ = 0;
  std::vector<bool> shown_changes_;
};

// Compared as whole texts, these two also tell the tests how far the icon has come: no watcher
// yet, or registered but without a host.
constexpr const char* NO_WATCHER = "the desktop has no tray (no StatusNotifierWatcher on the session bus)";
constexpr const char* NO_HOST = "the desktop has no tray (no tray host has registered)";

// The program starts before the panel (start at sign-in): the icon waits on the bus and
// registers when the watcher appears, and shows once a tray host is there.
TEST_F(TrayTest, WithoutATrayTheIconRegistersWhenOneAppears) {
  auto tray = StatusNotifierTray::create(options());
  ASSERT_TRUE(tray.ok()) << tray.error();
  const StatusNotifierTray& icon = *tray.value();
  EXPECT_FALSE(icon.shown());
  EXPECT_EQ(icon.missing(), NO_WATCHER);

  auto watcher = std::make_unique<FakeWatcher>(false);
  ASSERT_TRUE(turn_until([&] { return icon.missing() == NO_HOST; })) << icon.missing();
  EXPECT_EQ(watcher->registered(), std::vector<std::string>{icon.bus_name()});
  EXPECT_FALSE(icon.shown());
  // Registering alone is no change of visibility, so on_shown has not been called yet.
  EXPECT_TRUE(shown_changes_.empty());

  watcher->register_host();
  ASSERT_TRUE(turn_until([&] { return icon.shown(); }));
  EXPECT_EQ(icon.missing(), "");
  EXPECT_EQ(shown_changes_, std::vector<bool>{true});

  watcher.reset();
  ASSERT_TRUE(turn_until([&] { return !icon.shown(); }));
  EXPECT_EQ(icon.missing(), NO_WATCHER);
  // The extra parentheses keep the macro from splitting its arguments at the comma inside the
  // braces.
  EXPECT_EQ(shown_changes_, (std::vector<bool>{true, false}));
}

TEST_F(TrayTest, AWatcherWithoutAHostTakesTheIconButDoesNotShowIt) {
  // Here the watcher is there before the icon, so the state is checked straight after create(),
  // without turning the loop.
  FakeWatcher watcher_without_host(false);
  auto tray = StatusNotifierTray::create(options());
  ASSERT_TRUE(tray.ok()) << tray.error();
  EXPECT_FALSE(tray.value()->shown());
  EXPECT_EQ(tray.value()->missing(), NO_HOST);
  EXPECT_EQ(watcher_without_host.registered(), std::vector<std::string>{tray.value()->bus_name()});
}

TEST_F(TrayTest, TheIconRegistersWithItsIdTooltipAndImage) {
  FakeWatcher watcher(true);
  auto with_theme_icon = options();
  with_theme_icon.icon_name = std::string(APP_ID);
  auto tray = StatusNotifierTray::create(std::move(with_theme_icon));
  ASSERT_TRUE(tray.ok()) << tray.error();
  EXPECT_TRUE(tray.value()->shown());
  const std::string name = tray.value()->bus_name();
  EXPECT_EQ(watcher.registered(), std::vector<std::string>{name});

  // Texts as the tray host reads them: the id, the theme icon's name, the tooltip's title and
  // the menu's path.
  const auto text_of = [&](const char* property_name, int child) {
    // A negative child reads the property itself, otherwise the numbered member of a tuple. Both
    // ways yield a reference of their own, so one release fits both, and the text is copied before
    // it. A missing property becomes "(none)", which fails the comparison readably.
    GVariant* value = item_property(name, property_name);
    if (!value) return std::string("(none)");
    GVariant* text = child < 0 ? g_variant_ref(value) : g_variant_get_child_value(value, child);
    std::string out = g_variant_get_string(text, nullptr);
    g_variant_unref(text);
    g_variant_unref(value);
    return out;
  };
  EXPECT_EQ(text_of("Id", -1), "app.auravindle.Auravindle");
  EXPECT_EQ(text_of("IconName", -1), "app.auravindle.Auravindle");
  EXPECT_EQ(text_of("ToolTip", 2), "Auravindle");
  EXPECT_EQ(text_of("Menu", -1), "/MenuBar");

  GVariant* pixmaps = item_property(name, "IconPixmap");
  ASSERT_NE(pixmaps, nullptr);
  ASSERT_GT(g_variant_n_children(pixmaps), 0u);
  for (gsize i = 0; i < g_variant_n_children(pixmaps); ++i) {
    gint32 width = 0, height = 0;
    GVariant* bytes = nullptr;
    // The sizes are copied out, but the byte array comes as a new reference, released at the end
    // of each pass.
    g_variant_get_child(pixmaps, i, "(ii@ay)", &width, &height, &bytes);
    EXPECT_EQ(width, height);
    // Four bytes a pixel with no padding between rows: a 22 by 22 image has 1936 bytes.
    EXPECT_EQ(g_variant_n_children(bytes), static_cast<gsize>(width * height * 4));
    // The tile's centre is opaque, its corner transparent: alpha is the first byte of ARGB.
    const auto* argb = static_cast<const guint8*>(g_variant_get_data(bytes));
    EXPECT_EQ(argb[0], 0);
    // Row times width plus column, times four: in a 22 by 22 image the centre pixel's alpha is
    // byte (11 * 22 + 11) * 4 = 1012.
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

  std::vector<std::string> shown;
  std::map<std::string, gint32> ids;
  for (const auto& [id, text] : bus_.menu_entries(name)) {
    shown.push_back(text);
    // Both separators share one key, so the map keeps the id of the later one.
    ids[text == "<separator>" ? "separator" : text] = id;
  }
  EXPECT_EQ(shown, (std::vector<std::string>{"Show Auravindle", "<separator>", "Turn audio on / off",
                                             "Restart audio engine", "<separator>", "Quit Auravindle"}));

  const auto click = [&](gint32 id, const char* event) { bus_.menu_event(name, id, event); };
  click(ids["Turn audio on / off"], "clicked");
  ASSERT_TRUE(turn_until([&] { return !clicked_.empty(); }));
  // Neither a hover nor a click on a separator may be reported. They are sent before the Quit
  // click, so a wrong report would show up in the list compared below.
  click(ids["Turn audio on / off"], "hovered");
  click(ids["separator"], "clicked");
  click(ids["Quit Auravindle"], "clicked");
  ASSERT_TRUE(turn_until([&] { return clicked_.size() == 2; }));
  // The count of two may be reached before a stray report comes in; the extra turns give one time
  // to arrive.
  turn_for(std::chrono::milliseconds(100));
  // Clicks are reported by the entries' ids, not by the texts shown in the menu.
  EXPECT_EQ(clicked_, (std::vector<std::string>{"toggle", "quit"}));
  EXPECT_EQ(activated_, 0);
}

TEST_F(TrayTest, ALeftClickActivates) {
  FakeWatcher watcher(true);
  auto tray = StatusNotifierTray::create(options());
  ASSERT_TRUE(tray.ok()) << tray.error();
  // Activate takes a screen position as two integers; the test checks only that the call is
  // answered and on_activate runs once.
  GVariant* reply = call(tray.value()->bus_name(), "/StatusNotifierItem", "org.kde.StatusNotifierItem", "Activate",
                         g_variant_new("(ii)", 10, 10));
  ASSERT_NE(reply, nullptr);
  g_variant_unref(reply);
  ASSERT_TRUE(turn_until([&] { return activated_ == 1; }));
  EXPECT_TRUE(clicked_.empty());
}

TEST_F(TrayTest, TheIconComesBackWhenTheTrayHostRestarts) {
  auto first = std::make_unique<FakeWatcher>(true);
  auto tray = StatusNotifierTray::create(options());
  ASSERT_TRUE(tray.ok()) << tray.error();
  first.reset();
  // The loss has to be seen before the second watcher starts, or the icon's going and coming back
  // might not show as two changes.
  ASSERT_TRUE(turn_until([&] { return !tray.value()->shown(); }));
  FakeWatcher second(true);
  ASSERT_TRUE(turn_until([&] { return tray.value()->shown(); }));
  EXPECT_EQ(second.registered(), std::vector<std::string>{tray.value()->bus_name()});
  // The list starts with false: an icon already shown when create() returns is not reported
  // through on_shown.
  EXPECT_EQ(shown_changes_, (std::vector<bool>{false, true}));
}

}  // namespace
}  // namespace vindle::desktop
