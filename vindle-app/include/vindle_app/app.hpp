#pragma once
// The shell's shared state. Start-up creates one App and one update::Progress before any
// command can arrive; they live until the process ends. Several members are shared handles
// that long-running components (engine, phone remote, discovery responder, shortcut handler)
// hold too, so both sides always see the same object.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "vindle_io/shared_mix.hpp"
#include "vindle_services/device_layer.hpp"
#include "vindle_services/event_queue.hpp"
#include "vindle_services/remote_network.hpp"

namespace vindle {

// Global-shortcut id -> the accelerator text exactly as the page gave it.
using HotkeyMap = std::map<std::uint32_t, std::string>;

struct App {
  static constexpr std::string_view STATE_NAME = "vindle::App";

  std::shared_ptr<vindle_io::SharedMix> shared;
  std::shared_ptr<EventQueue> events;
  std::shared_ptr<Guarded<Json>> published_state;  // the page's last MixerSnapshot, null at first
  std::shared_ptr<Guarded<HotkeyMap>> hotkeys;
  std::shared_ptr<std::atomic<bool>> discoverable;
  std::shared_ptr<std::atomic<bool>> close_to_tray;  // the user's wish; it takes effect while tray_shown
  // Whether the desktop's tray shows the program's icon now; the window shell keeps it. Where it
  // does not (no tray on the desktop, or none yet), closing the window ends the program.
  std::atomic<bool> tray_shown{false};
  // Emptying a slot destroys what it holds, which stops it and joins its threads.
  Guarded<std::unique_ptr<RunningEngine>> engine;
  Guarded<std::unique_ptr<RemoteHandle>> remote;

  App(std::shared_ptr<vindle_io::SharedMix> shared, std::shared_ptr<EventQueue> events,
      std::shared_ptr<Guarded<HotkeyMap>> hotkeys, std::shared_ptr<std::atomic<bool>> discoverable,
      std::shared_ptr<std::atomic<bool>> close_to_tray);
};

// The App as start-up makes it when no component holds any of its parts yet: default graph,
// empty queue and map, both flags on.
std::unique_ptr<App> new_default_app();

// A pressed global shortcut (releases queue nothing): {"accel":…,"kind":"hotkey"} for an id
// in the map, while the map stays locked. A poisoned map or queue is a FatalFailure.
void on_global_shortcut(Guarded<HotkeyMap>& hotkeys, EventQueue& events, std::uint32_t id, bool pressed);

// The install's step once the download is complete: empties the engine slot (stopping the
// engine); a poisoned slot is left untouched and the install goes on.
void stop_engine_for_install(App& app);

}  // namespace vindle
