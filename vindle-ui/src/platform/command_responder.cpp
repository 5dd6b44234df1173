/*
 * Routes resolve and reject into one state shared by the responder's copies, where a flag lets a
 * single answer reach the sink.
 */
#include "platform/command_responder.hpp"

#include <atomic>

namespace vindle_ui::platform {

struct CommandResponder::State {
  Sink sink;
  std::atomic<bool> answered{false};

  void answer(CommandAnswer reply) {
    // exchange sets the flag and returns its old value in one step, so of two racing threads only
    // one sees false.
    if (answered.exchange(true)) return;
    sink(std::move(reply));
  }
  // Runs when the last copy is gone, and does nothing if an answer was given.
  ~State() { answer({false, std::string(UNANSWERED_COMMAND)}); }
};

CommandResponder::CommandResponder(Sink sink) : state_(std::make_shared<State>()) { state_->sink = std::move(sink); }

void CommandResponder::resolve(std::string json_text) const { state_->answer({true, std::move(json_text)}); }

void CommandResponder::reject(std::string sentence) const { state_->answer({false, std::move(sentence)}); }

}  // namespace vindle_ui::platform
