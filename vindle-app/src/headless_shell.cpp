/*
 * Runs the application without a window: commands are queued by invoke and dispatched one at a
 * time on the thread that called run. invoke and exit only change state under the mutex and wake
 * the loop. run takes one item out and releases the lock before calling it, so a command can
 * itself call invoke or exit. An exit code or a stop signal ends the loop, and items still queued
 * then are not run.
 */
#include "vindle_app/headless_shell.hpp"

#include <csignal>

#include "vindle_app/dispatch.hpp"

namespace vindle {

namespace {

// The handler does no more than set this flag, because locking or notifying is not allowed inside
// a signal handler.
volatile std::sig_atomic_t stop_signal = 0;

void note_stop_signal(int) { stop_signal = 1; }

// How often the loop looks for a stop signal while it has nothing to do.
constexpr auto SIGNAL_CHECK = std::chrono::milliseconds(100);

class NoGlobalShortcuts final : public GlobalShortcuts {
 public:
  void set_handler(PressHandler) override {}
  vindle_core::Result<void> unregister_all() override { return {}; }  // nothing was ever registered
  vindle_core::Result<void> register_shortcut(const Accelerator&) override {
    return vindle_core::fail("a shell without a window grabs no global shortcuts");
  }
};

class NoSaveDialog final : public SaveDialog {
 public:
  vindle_core::Result<std::optional<std::filesystem::path>> ask_save_path(const std::string&,
                                                                         const FileFilter&) override {
    return vindle_core::fail("a shell without a window shows no save dialog");
  }
};

}  // namespace

void HeadlessShell::invoke(std::string command, Payload payload, OutcomeSink sink) {
  {
    std::lock_guard hold(mutex_);
    posted_.push_back([command = std::move(command), payload = std::move(payload),
                       sink = std::move(sink)](AppHandle& handle) mutable {
      // Unknown names are told apart from rejections (the bridge answers them with 404).
      const CallOutcome::Kind refused = is_command(command) ? CallOutcome::Kind::Rejected : CallOutcome::Kind::NotFound;
      Responder responder([sink, refused](Reply reply) {
        sink(CallOutcome{reply.ok ? CallOutcome::Kind::Answered : refused, std::move(reply.json)});
      });
      dispatch_command(handle, Invocation{std::move(command), std::move(payload), std::move(responder)});
    });
  }
  wake_.notify_one();
}

void HeadlessShell::exit(int code) {
  {
    std::lock_guard hold(mutex_);
    // The first code wins: exit(3) followed by exit(0) still makes run return 3.
    if (!exit_code_) exit_code_ = code;
  }
  wake_.notify_one();
}

WindowSeams HeadlessShell::window_seams() {
  // No window: an update's restart ends the process at once.
  return WindowSeams{std::make_unique<NoGlobalShortcuts>(), std::make_unique<NoSaveDialog>(), {}};
}

int HeadlessShell::run(AppHandle& handle) {
  struct sigaction action {};
  action.sa_handler = note_stop_signal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  for (;;) {
    std::function<void(AppHandle&)> next;
    {
      std::unique_lock hold(mutex_);
      // The condition doesn't cover stop_signal, which wakes nobody, so the timeout is what gets
      // an idle loop to look at it.
      wake_.wait_for(hold, SIGNAL_CHECK, [this] { return exit_code_ || !posted_.empty(); });
      // A signal counts as a normal end, code 0, unless exit has set a code already.
      if (stop_signal && !exit_code_) exit_code_ = 0;
      if (exit_code_) return *exit_code_;
      if (posted_.empty()) continue;
      next = std::move(posted_.front());
      posted_.pop_front();
    }
    next(handle);
  }
}

}  // namespace vindle
