#pragma once
// One page call as the shell hands it over: the command name, the argument payload and the
// one-shot responder through which exactly one answer or one failure goes back.

#include <cstdint>
#include <functional>
#include <string>
#include <variant>
#include <vector>

#include "vindle_core/json_read.hpp"
#include "vindle_core/result.hpp"

namespace vindle_ui {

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

class Responder {
 public:
  using Sink = std::function<void(Reply)>;

  explicit Responder(Sink sink) : sink_(std::move(sink)) {}
  Responder(Responder&&) noexcept = default;
  Responder& operator=(Responder&&) noexcept = default;
  Responder(const Responder&) = delete;
  Responder& operator=(const Responder&) = delete;

  // Sends the answer JSON text or the failure sentence; a responder answers once only.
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

}  // namespace vindle_ui
