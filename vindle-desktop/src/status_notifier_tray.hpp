#pragma once
// The tray icon as a StatusNotifierItem on the session bus, with its menu exported over the
// dbusmenu interface. The desktop's tray host shows both; a left click reaches on_activate and
// a menu item's click reaches on_menu_item with the item's id. The icon registers with the
// desktop's tray whenever one is there: at once, when its watcher appears later (a program
// started at sign-in before the panel) and again after the tray restarts. Every callback runs
// on the main thread.

#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <vindle_core/result.hpp>

#include "app_icon.hpp"
#include "tray_menu.hpp"

namespace vindle::desktop {

inline constexpr std::string_view STATUS_NOTIFIER_WATCHER = "org.kde.StatusNotifierWatcher";

class StatusNotifierTray {
 public:
  struct Options {
    std::string id;  // how hosts tell the item apart and remember it: the application id
    std::string tooltip;
    // A name in the icon theme that hosts draw in place of the pixmaps; empty when the theme
    // has no such icon (the program runs uninstalled).
    std::string icon_name;
    std::span<const MenuEntry> menu;  // not copied: a table that outlives the tray (TRAY_MENU)
    std::vector<IconImage> icon;
    std::function<void(std::string_view item_id)> on_menu_item;
    std::function<void()> on_activate;
    // A tray host began (true) or stopped (false) showing the icon; not called from create().
    std::function<void(bool shown)> on_shown;
  };

  // Publishes the icon and registers it with the tray when there is one. Fails with a sentence
  // only when the icon cannot be published (no session bus).
  static vindle_core::Result<std::unique_ptr<StatusNotifierTray>> create(Options options);

  ~StatusNotifierTray();
  StatusNotifierTray(const StatusNotifierTray&) = delete;
  StatusNotifierTray& operator=(const StatusNotifierTray&) = delete;

  // The bus name the icon is registered under.
  const std::string& bus_name() const;
  // True while a tray host shows the icon.
  bool shown() const;
  // While the icon is not shown: why, as a sentence.
  const std::string& missing() const;

 private:
  struct Impl;
  explicit StatusNotifierTray(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace vindle::desktop
