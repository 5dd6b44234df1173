#pragma once
// A shell without a window: its main-thread loop runs the page calls handed to it from any
// thread (a test, the test bridge) and ends on exit() or SIGINT/SIGTERM (exit code 0).

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "vindle_app/invocation.hpp"
#include "vindle_app/shell.hpp"

namespace vindle {

// How a page call ended: answered, rejected with a sentence, or not a command at all.
struct CallOutcome {
  enum class Kind { Answered, Rejected, NotFound };
  Kind kind;
  std::string json;  // the answer's JSON text, or the rejection as a JSON string
};

class HeadlessShell : public Shell {
 public:
  using OutcomeSink = std::function<void(CallOutcome)>;

  // Thread-safe. The call is dispatched on the main loop; sink runs once, on the main
  // thread or on the worker that answers. Calls made before the loop runs wait for it.
  void invoke(std::string command, Payload payload, OutcomeSink sink);
  // Thread-safe: ends the loop with that exit code.
  void exit(int code);

  // Without a window there are no keys to grab and no dialog to show: registering a shortcut
  // and asking for a save path fail with a sentence saying so.
  WindowSeams window_seams() override;
  int run(AppHandle& handle) override;

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void(AppHandle&)>> posted_;  // guarded by mutex_
  std::optional<int> exit_code_;                        // guarded by mutex_
};

}  // namespace vindle
