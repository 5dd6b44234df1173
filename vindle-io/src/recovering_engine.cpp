#include "vindle_io/recovering_engine.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "vindle_core/excerpt.hpp"
#include "vindle_core/graph.hpp"
#include "vindle_io/devices.hpp"
#include "vindle_io/thread_name.hpp"

namespace vindle_io {

using vindle_core::Result;

namespace {

bool all_listed(const std::vector<HostDevice>& listed, const std::vector<DeviceSlot>& devices) {
  for (const DeviceSlot& device : devices) {
    if (!find_in(listed, device.direction, device.name)) return false;
  }
  return true;
}

// What the status says of a device that went away while the engine ran.
std::string gone_sentence(const DeviceSlot& device, const std::string& reason) {
  const std::string slot = device.direction == Direction::Playback ? std::string(vindle_core::bus_label(device.slot))
                                                                   : fmt::format("In {}", device.slot + 1);
  return fmt::format("{} went away ({}): {} is silent until it is back.", vindle_core::excerpt(device.name), reason,
                     slot);
}

}  // namespace

Result<std::unique_ptr<RecoveringEngine>> RecoveringEngine::start(const vindle_core::Preset& preset,
                                                                  std::shared_ptr<SharedMix> mix,
                                                                  std::shared_ptr<AudioHost> host) {
  auto engine = start_engine(preset, mix, *host);
  if (!engine) return engine.failure();
  return std::unique_ptr<RecoveringEngine>(
      new RecoveringEngine(preset, std::move(mix), std::move(host), std::move(engine).value()));
}

RecoveringEngine::RecoveringEngine(const vindle_core::Preset& preset, std::shared_ptr<SharedMix> mix,
                                   std::shared_ptr<AudioHost> host, std::unique_ptr<Engine> engine)
    : preset_(preset),
      mix_(std::move(mix)),
      host_(std::move(host)),
      warnings_(engine->warnings()),
      devices_(engine->opened_devices()) {
  {
    std::lock_guard hold(mutex_);
    adopt(std::move(engine));
  }
  listen(*engine_);
  watcher_ = std::thread([this] { run(); });
}

RecoveringEngine::~RecoveringEngine() {
  {
    std::lock_guard hold(mutex_);
    ending_ = true;
  }
  changed_.notify_all();
  if (watcher_.joinable()) watcher_.join();
  std::unique_ptr<Engine> engine;
  {
    std::lock_guard hold(mutex_);
    engine = std::move(engine_);
  }
  // Outside the lock: a stream's error callback may wait for it while the stream is released.
  // Not told any more, the engine's failures no longer reach this object once it has gone.
  if (engine) engine->stream_failures()->stop_listening();
}

void RecoveringEngine::adopt(std::unique_ptr<Engine> engine) {
  engine_ = std::move(engine);
  start_warnings_ = engine_->warnings();
  away_.clear();
  const std::vector<EngineDevice>& devices = engine_->devices();
  for (std::size_t index = 0; index < devices.size(); ++index) {
    if (!devices[index].skipped) continue;
    away_[index] = *devices[index].skipped;
    const auto said = std::find(start_warnings_.begin(), start_warnings_.end(), *devices[index].skipped);
    if (said != start_warnings_.end()) start_warnings_.erase(said);
  }
}

void RecoveringEngine::listen(Engine& engine) {
  // Told before the engine goes (stop_listening).
  engine.stream_failures()->listen([this, &engine](const StreamFailures::Failed& failed) {
    // At once, on the reporting thread: until the watcher has closed it, the mixer would wait for
    // the device, and the other devices with it.
    engine.mark_device_lost(failed.device);
    {
      std::lock_guard hold(mutex_);
      failures_waiting_ = true;
    }
    changed_.notify_all();
  });
}

EngineStatus RecoveringEngine::status(std::optional<std::string> local_ip, std::string host_name, Instant now) const {
  std::lock_guard hold(mutex_);
  EngineStatus status = engine_status(engine_.get(), std::move(local_ip), std::move(host_name), now);
  // Audio stays on, as the user left it, until a new engine could not be started.
  status.running = state_ != State::Failed;
  status.error = state_ == State::Restarting ? "The sound server is back: audio is starting again." : error_;
  status.warnings = start_warnings_;
  for (const auto& [index, sentence] : away_) status.warnings.push_back(sentence);
  return status;
}

void RecoveringEngine::run() {
  name_this_thread("vindle-recover");
  for (;;) {
    bool lost = false;
    {
      std::unique_lock lock(mutex_);
      const auto woken = [&] { return ending_ || failures_waiting_ || state_ == State::Lost; };
      // Devices that are away are looked for; otherwise only a failure wakes the watch.
      if (away_.empty()) {
        changed_.wait(lock, woken);
      } else {
        changed_.wait_for(lock, SERVER_RETRY, woken);
      }
      if (ending_) return;
      failures_waiting_ = false;
    }
    take_failures();
    {
      std::lock_guard hold(mutex_);
      lost = state_ == State::Lost;
    }
    if (lost) {
      if (!start_again()) return;
    } else {
      look_for_devices();
    }
  }
}

void RecoveringEngine::lose_server(const std::string& reason) {
  if (state_ != State::Playing) return;
  state_ = State::Lost;
  error_ = fmt::format("Audio stopped: the sound server went away ({}). It starts again when the server is back.",
                       reason);
}

void RecoveringEngine::take_failures() {
  if (!engine_) return;  // none since the last engine could not start
  for (const StreamFailures::Failed& failed : engine_->stream_failures()->take()) {
    if (failed.failure.server_lost) {
      std::lock_guard hold(mutex_);
      lose_server(failed.failure.description);
      continue;
    }
    {
      // Lost with the server, the device comes back with the next engine.
      std::lock_guard hold(mutex_);
      if (state_ != State::Playing) continue;
    }
    // Its stream already closed: the device is away.
    if (!engine_->devices().at(failed.device).stream) continue;
    engine_->close_device(failed.device);
    std::lock_guard hold(mutex_);
    away_[failed.device] = gone_sentence(engine_->devices()[failed.device].slot, failed.failure.description);
  }
}

void RecoveringEngine::look_for_devices() {
  std::vector<std::size_t> away;
  {
    std::lock_guard hold(mutex_);
    for (const auto& [index, sentence] : away_) away.push_back(index);
  }
  if (away.empty()) return;
  auto listed = host_->enumerate();
  if (!listed) {
    // The devices went first, then the server: the order in which the session manager stops it.
    std::lock_guard hold(mutex_);
    lose_server(listed.error());
    return;
  }
  for (std::size_t index : away) {
    const DeviceSlot& device = engine_->devices().at(index).slot;
    auto found = find_in(listed.value(), device.direction, device.name);
    // One that cannot be opened yet is tried again at the next look.
    if (!found || !engine_->reopen_device(index, *host_, found.value())) continue;
    std::lock_guard hold(mutex_);
    away_.erase(index);
  }
}

bool RecoveringEngine::start_again() {
  // Its devices are lost with the server: their slots read nothing until the new engine plays.
  if (engine_) {
    for (std::size_t index = 0; index < engine_->devices().size(); ++index) {
      if (engine_->devices()[index].stream) engine_->close_device(index);
    }
  }
  if (!wait_for_server()) return false;

  std::unique_ptr<Engine> lost;
  {
    std::lock_guard hold(mutex_);
    if (ending_) return false;
    lost = std::move(engine_);
    state_ = State::Restarting;
  }
  // As a restart by the user: the old engine ends (its ports free) before the new one opens.
  if (lost) lost->stream_failures()->stop_listening();
  lost.reset();
  auto started = start_engine(preset_, mix_, *host_, devices_);
  const bool gone_again = !started && !server_answers();

  {
    std::lock_guard hold(mutex_);
    if (!started && gone_again) {
      state_ = State::Lost;  // waits for the server once more
      return true;
    }
    if (!started) {
      state_ = State::Failed;
      error_ = fmt::format("Audio could not start again after the sound server came back: {}", started.error());
      start_warnings_.clear();
      away_.clear();
      return false;
    }
    adopt(std::move(started).value());
    state_ = State::Playing;
    error_.reset();
  }
  listen(*engine_);
  return true;
}

bool RecoveringEngine::wait_for_server() {
  std::optional<std::chrono::steady_clock::time_point> answered_at;
  for (;;) {
    if (!pause()) return false;
    auto listed = host_->enumerate();
    if (!listed) {
      answered_at.reset();
      continue;
    }
    const auto now = std::chrono::steady_clock::now();
    if (!answered_at) answered_at = now;
    if (all_listed(listed.value(), devices_) || now - *answered_at >= DEVICES_GRACE) return true;
  }
}

bool RecoveringEngine::pause() {
  std::unique_lock lock(mutex_);
  return !changed_.wait_for(lock, SERVER_RETRY, [&] { return ending_; });
}

bool RecoveringEngine::server_answers() { return static_cast<bool>(host_->enumerate()); }

}  // namespace vindle_io
