#pragma once
// The tray icon as a StatusNotifierItem on the session bus, with its menu exported over the
// dbusmenu interface. The desktop's tray host shows both; a left click reaches on_activate and
// a menu item's click reaches on_menu_item with the item's id. Both run on the main thread.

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
    std::string id;
    std::string tooltip;
    std::span<const MenuEntry> menu;  // not copied: a table that outlives the tray (TRAY_MENU)
    std::vector<IconImage> icon;
    std::function<void(std::string_view item_id)> on_menu_item;
    std::function<void()> on_activate;
  };

  // Fails with a sentence when there is no session bus or no tray host on it.
  static vindle_core::Result<std::unique_ptr<StatusNotifierTray>> create(Options options);

  ~StatusNotifierTray();
  StatusNotifierTray(const StatusNotifierTray&) = delete;
  StatusNotifierTray& operator=(const StatusNotifierTray&) = delete;

  // The bus name the icon is registered under.
  const std::string& bus_name() const;

 private:
  struct Impl;
  explicit StatusNotifierTray(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace vindle::desktop
