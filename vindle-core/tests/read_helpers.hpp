#pragma once
// Small helpers for reading records out of JSON text in tests.

#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "vindle_core/record_json.hpp"

namespace vindle_test {

using vindle_core::Json;

inline Json json_of(std::string_view text) {
  auto parsed = vindle_core::parse_json(text);
  if (!parsed) ADD_FAILURE() << "fixture is not JSON: " << text << ": " << parsed.error();
  return parsed ? parsed.value() : Json();
}

// The reader's sentence for text, or "" when it reads.
template <class T>
std::string read_error(std::string_view text) {
  T out{};
  auto err = vindle_core::read_json(json_of(text), out);
  return err ? *err : std::string();
}

template <class T>
T read_ok(std::string_view text) {
  T out{};
  auto err = vindle_core::read_json(json_of(text), out);
  EXPECT_FALSE(err.has_value()) << text << " -> " << err.value_or("");
  return out;
}

template <class T>
std::string written(const T& value) {
  return vindle_core::to_json_text(value);
}

}  // namespace vindle_test
