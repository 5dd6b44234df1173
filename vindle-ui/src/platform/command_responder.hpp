#pragma once
// The answer to one page command: resolved with JSON text or rejected with a sentence, exactly
// once. Copies share one answer; the first call wins and later calls are ignored, and a command
// dropped without an answer is rejected, so the page's promise never hangs.

#include <functional>
#include <memory>
#include <string>

namespace vindle_ui::platform {

struct CommandAnswer {
  bool ok = false;
  std::string text;  // JSON text when ok, else the sentence
};

inline constexpr std::string_view UNANSWERED_COMMAND = "the command ended without an answer";

class CommandResponder {
 public:
  using Sink = std::function<void(CommandAnswer)>;

  // The sink receives the one answer, on the thread that gives it.
  explicit CommandResponder(Sink sink);

  void resolve(std::string json_text) const;
  void reject(std::string sentence) const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// A named command from the page: its name, its arguments as JSON text and the responder.
using CommandHandler = std::function<void(std::string name, std::string args_json, CommandResponder responder)>;

}  // namespace vindle_ui::platform
