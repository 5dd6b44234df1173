/*
 * Hands a command's outcome to its sink at most once, and answers with an error when a responder
 * is destroyed or overwritten while still unanswered.
 */
#include "vindle_app/invocation.hpp"

#include <fmt/format.h>

#include "vindle_core/json_write.hpp"

namespace vindle {

void Responder::send(vindle_core::Result<std::string> outcome) && {
  // Emptied before the call, so a second send, or the destructor after it, does nothing even if
  // the sink throws.
  Sink sink = std::exchange(sink_, nullptr);
  if (!sink) return;
  if (outcome) {
    sink(Reply{true, std::move(outcome).value()});
  } else {
    sink(Reply{false, vindle_core::to_json_text(outcome.error())});
  }
}

Responder& Responder::operator=(Responder&& other) noexcept {
  if (this != &other) {
    if (sink_) std::move(*this).send(vindle_core::fail(std::string(UNANSWERED_COMMAND)));
    sink_ = std::exchange(other.sink_, nullptr);
  }
  return *this;
}

Responder::~Responder() {
  if (!sink_) return;
  try {
    std::move(*this).send(vindle_core::fail(std::string(UNANSWERED_COMMAND)));
  } catch (...) {
    // A sink that throws while the call is being dropped has no one left to tell.
  }
}

std::string command_not_found(std::string_view name) { return fmt::format("Command {} not found", name); }

}  // namespace vindle
