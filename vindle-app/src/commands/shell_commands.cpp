// Shell, hotkey, event and remote commands.

#include <stdexcept>

#include "commands.hpp"
#include "vindle_services/accelerator.hpp"

namespace vindle::commands {

// Downloaded is read before total, and the pair keeps that order. The installer can change either
// number between the two loads.
JsonText update_progress(AppHandle&, update::Progress& progress) {
  // Two separate reads, not one snapshot of both.
  const std::uint64_t downloaded = progress.downloaded.load();
  const std::uint64_t total = progress.total.load();
  return json_pair(downloaded, total);
}

std::string app_version(AppHandle& handle) { return handle.context().version; }

// Replaces the whole set of hotkeys. Each text ends either in the map, under the id of its parsed
// accelerator, or in the failed list with its error, so one bad text does not fail the command.
Result<HotkeyResult> set_hotkeys(AppHandle& handle, App& state, std::vector<std::string> accels) {
  GlobalShortcuts& shortcuts = *handle.platform().shortcuts;
  // Released before the lock is taken and the map cleared: if this fails, the map still holds the
  // old entries.
  if (auto released = shortcuts.unregister_all(); !released) return released.failure();
  auto held = state.hotkeys->lock();
  if (!held) return held.failure();
  HotkeyMap& map = *held.value();
  map.clear();
  HotkeyResult answer;
  // Parsed first, so that the layer gets the whole list in one request; answered in text order.
  std::vector<Result<Accelerator>> parsed;
  std::vector<Accelerator> wanted;
  for (const std::string& text : accels) {
    parsed.push_back(parse_accelerator(text));
    // Only texts that parse go into the request, so this list can be shorter than accels and its
    // indexes do not match it.
    if (parsed.back()) wanted.push_back(parsed.back().value());
  }
  const std::vector<Result<void>> registered = shortcuts.register_shortcuts(wanted);
  // The loop below steps through the answers without a bounds check, so the counts must agree
  // before it starts.
  if (registered.size() != wanted.size()) {
    throw std::logic_error("the shortcut layer answered the wrong number of shortcuts");
  }
  auto outcome = registered.begin();
  // The iterator moves on only for texts that parsed. With three texts of which the second is
  // malformed, wanted has two entries: text 0 takes answer 0, text 1 takes its parse error and
  // text 2 takes answer 1.
  for (std::size_t i = 0; i < accels.size(); ++i) {
    if (!parsed[i]) {
      answer.failed.push_back({accels[i], parsed[i].error()});
    } else if (const Result<void>& one = *outcome++; !one) {
      answer.failed.push_back({accels[i], one.error()});
    } else {
      map[parsed[i].value().id()] = accels[i];
    }
  }
  return answer;
}

std::vector<Json> poll_events(AppHandle&, App& app) { return drain_events(*app.events); }

namespace {

// Both callers hold the remote lock, so the handle cannot be reset while it is read. Asking for
// the status also prunes the client list.
RemoteStatus status_of(RemoteHandle* remote) {
  if (!remote) return RemoteStatus{};
  return RemoteStatus{true, remote->url(), remote->qr_svg(), remote->prune_clients()};
}

}  // namespace

Result<RemoteStatus> remote_start(AppHandle& handle, App& app, std::uint16_t port, std::optional<std::string> bind,
                                  std::optional<std::string> token) {
  // A bad address changes nothing: no lock is taken and a running remote keeps running.
  auto address = parse_ip(bind.value_or(""));
  if (!address) return address.failure();
  auto slot = app.remote.lock();
  if (!slot) return slot.failure();
  std::unique_ptr<RemoteHandle>& remote = *slot.value();
  remote.reset();  // the old server releases its port before the new one binds
  Platform& platform = handle.platform();
  auto started = platform.network->start_remote_server(address.value(), port, app.published_state, app.events,
                                                       std::move(token), *platform.audio);
  // On failure the slot stays empty, because the old server is already gone; the status then shows
  // no remote.
  if (!started) return started.failure();
  remote = std::move(started).value();
  return status_of(remote.get());
}

// Resetting an empty slot does nothing, so stopping twice succeeds.
Result<void> remote_stop(AppHandle&, App& app) {
  auto slot = app.remote.lock();
  if (!slot) return slot.failure();
  slot.value()->reset();
  return {};
}

Result<RemoteStatus> remote_status(AppHandle&, App& app) {
  auto slot = app.remote.lock();
  if (!slot) return slot.failure();
  return status_of(slot.value()->get());
}

// Overwrites the state that remote_start hands to the server, under its lock.
Result<void> publish_state(AppHandle&, App& app, Json state) {
  auto held = app.published_state->lock();
  if (!held) return held.failure();
  *held.value() = std::move(state);
  return {};
}

Result<void> set_discoverable(AppHandle&, App& app, bool on) {
  app.discoverable->store(on);
  return {};
}

Result<void> set_close_to_tray(AppHandle&, App& app, bool on) {
  app.close_to_tray->store(on);
  return {};
}

bool tray_shown(AppHandle&, App& app) { return app.tray_shown.load(); }

std::vector<NetAdapter> adapters(AppHandle& handle) { return handle.platform().network->local_adapters(); }

}  // namespace vindle::commands
