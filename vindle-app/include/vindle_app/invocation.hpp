#pragma once
// One page call as the shell hands it over: the command name, the argument payload and the
// one-shot responder through which exactly one answer or one failure goes back.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "vindle_core/json_read.hpp"
#include "vindle_core/result.hpp"

namespace vindle {

// A payload delivered as bytes instead of a JSON argument object.
struct RawBytes {
  std::vector<std::uint8_t> bytes;
};

using Payload = std::variant<vindle_core::Json, RawBytes>;

// What reaches the page: the answer's JSON text (ok), or the failure as a JSON string.
struct Reply {
  bool ok = false;
  std::string json;
};

inline constexpr std::string_view UNANSWERED_COMMAND = "the command ended without an answer";

// Answers one page call exactly once. A responder dropped unanswered (a task that never ran,
// a loop that ended) rejects with UNANSWERED_COMMAND, so the page's promise never hangs.
class Responder {
 public:
  using Sink = std::function<void(Reply)>;

  // The sink receives the one answer, on the thread that gives it.
  explicit Responder(Sink sink) : sink_(std::move(sink)) {}
  Responder(Responder&& other) noexcept : sink_(std::exchange(other.sink_, nullptr)) {}
  Responder& operator=(Responder&& other) noexcept;
  Responder(const Responder&) = delete;
  Responder& operator=(const Responder&) = delete;
  ~Responder();

  // Sends the answer JSON text or the failure sentence.
  void send(vindle_core::Result<std::string> outcome) &&;

 private:
  Sink sink_;
};

struct Invocation {
  std::string command;
  Payload payload;
  Responder responder;
};

// "Command {} not found": the shell's rejection of a name no command has.
std::string command_not_found(std::string_view name);

}  // namespace vindle
