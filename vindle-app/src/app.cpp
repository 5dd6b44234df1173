/*
 * Builds the shared state and acts on it in two places: a pressed shortcut becomes a queued event,
 * and an install empties the engine slot. Both go through a Guarded lock but differ on a poisoned
 * one: the shortcut path throws, the install path returns.
 */
#include "vindle_app/app.hpp"

#include <utility>

namespace vindle {

App::App(std::shared_ptr<vindle_io::SharedMix> shared, std::shared_ptr<EventQueue> events,
         std::shared_ptr<Guarded<HotkeyMap>> hotkeys, std::shared_ptr<std::atomic<bool>> discoverable,
         std::shared_ptr<std::atomic<bool>> close_to_tray)
    : shared(std::move(shared)),
      events(std::move(events)),
      published_state(std::make_shared<Guarded<Json>>()),
      hotkeys(std::move(hotkeys)),
      discoverable(std::move(discoverable)),
      close_to_tray(std::move(close_to_tray)) {}

std::unique_ptr<App> new_default_app() {
  return std::make_unique<App>(vindle_io::new_shared_mix(vindle_core::Graph{}), std::make_shared<EventQueue>(),
                               std::make_shared<Guarded<HotkeyMap>>(), std::make_shared<std::atomic<bool>>(true),
                               std::make_shared<std::atomic<bool>>(true));
}

void on_global_shortcut(Guarded<HotkeyMap>& hotkeys, EventQueue& events, std::uint32_t id, bool pressed) {
  if (!pressed) return;
  auto held = hotkeys.lock();
  if (!held) throw FatalFailure(held.error());
  const HotkeyMap& map = *held.value();
  const auto it = map.find(id);
  // An id without an entry in the map queues nothing and is not an error.
  if (it == map.end()) return;
  // Pushed while the map is still locked: the order is always hotkeys, then events.
  push_event(events, Json{{"kind", "hotkey"}, {"accel", it->second}});
}

void stop_engine_for_install(App& app) {
  auto slot = app.engine.lock();
  if (!slot) return;
  // The slot stays locked until the function returns, so no one else can use it while the engine
  // is being destroyed.
  slot.value()->reset();
}

}  // namespace vindle
