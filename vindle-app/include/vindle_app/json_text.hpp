#pragma once
// JSON text that is already written (a list another library wrote, a pair answer), placed
// as it stands inside a record or list being written.

#include <string>
#include <utility>

#include "vindle_core/json_write.hpp"

namespace vindle {

struct JsonText {
  std::string text;
};

inline void write_json(std::string& out, const JsonText& value) { out += value.text; }

// A two-element answer: [first, second], each written by its own writer.
template <class A, class B>
JsonText json_pair(const A& first, const B& second) {
  using vindle_core::write_json;
  std::string out = "[";
  write_json(out, first);
  out += ',';
  write_json(out, second);
  out += ']';
  return JsonText{std::move(out)};
}

}  // namespace vindle
