#include "vindle_io/recovering_engine.hpp"

#include <fmt/format.h>

#include "vindle_io/devices.hpp"
#include "vindle_io/thread_name.hpp"

namespace vindle_io {

using vindle_core::Result;

namespace {

bool all_listed(const std::vector<HostDevice>& listed, const std::vector<std::pair<Direction, std::string>>& devices) {
  for (const auto& [direction, name] : devices) {
    if (!find_in(listed, direction, name)) return false;
  }
  return true;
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
      devices_(engine->opened_devices()),
      engine_(std::move(engine)) {
  watch(*engine_);
  watcher_ = std::thread([this] { run(); });
}

RecoveringEngine::~RecoveringEngine() {
  {
    std::lock_guard hold(mutex_);
    ending_ = true;
  }
  changed_.notify_all();
  if (watcher_.joinable()) watcher_.join();
  // Outside the lock: a stream's error callback may wait for it while the stream is released.
  std::unique_ptr<Engine> engine;
  {
    std::lock_guard hold(mutex_);
    engine = std::move(engine_);
  }
}

void RecoveringEngine::watch(Engine& engine) {
  engine.server_loss()->listen([this, loss = engine.server_loss()] {
    {
      std::lock_guard hold(mutex_);
      if (state_ != State::Playing) return;
      state_ = State::Lost;
      error_ = fmt::format("Audio stopped: the sound server went away ({}). It starts again when the server is back.",
                           loss->reason().value_or("no reason given"));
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
  return status;
}

void RecoveringEngine::run() {
  name_this_thread("vindle-recover");
  for (;;) {
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [&] { return ending_ || state_ == State::Lost; });
      if (ending_) return;
    }
    if (!wait_for_server(devices_)) return;

    std::unique_ptr<Engine> lost;
    {
      std::lock_guard hold(mutex_);
      if (ending_) return;
      lost = std::move(engine_);
      state_ = State::Restarting;
    }
    // As a restart by the user: the old engine ends (its ports free) before the new one opens.
    lost.reset();
    auto started = start_engine(preset_, mix_, *host_);
    const bool gone_again = !started && !server_answers();

    Engine* engine = nullptr;
    {
      std::lock_guard hold(mutex_);
      if (started) {
        engine_ = std::move(started).value();
        engine = engine_.get();
        state_ = State::Playing;
        error_.reset();
        // What was skipped this time is a line on standard error: audio plays again.
        for (const std::string& warning : engine_->warnings()) fmt::print(stderr, "audio started again: {}\n", warning);
      } else if (gone_again) {
        state_ = State::Lost;  // waits for the server once more
      } else {
        state_ = State::Failed;
        error_ = fmt::format("Audio could not start again after the sound server came back: {}", started.error());
        return;
      }
    }
    if (engine) watch(*engine);
  }
}

bool RecoveringEngine::wait_for_server(const std::vector<std::pair<Direction, std::string>>& devices) {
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
    if (all_listed(listed.value(), devices) || now - *answered_at >= DEVICES_GRACE) return true;
  }
}

bool RecoveringEngine::pause() {
  std::unique_lock lock(mutex_);
  return !changed_.wait_for(lock, SERVER_RETRY, [&] { return ending_; });
}

bool RecoveringEngine::server_answers() { return static_cast<bool>(host_->enumerate()); }

}  // namespace vindle_io
