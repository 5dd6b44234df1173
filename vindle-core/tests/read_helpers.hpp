/*
 * Turns JSON text into records and records back into text for the tests, and holds the expected
 * text of a default strip and bus. Reading goes through json_of and then read_json, which fills a
 * value-initialised record and returns a sentence on failure; read_error hands back that sentence,
 * read_ok the record.
 */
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
  // A non-fatal failure, since gtest's fatal ones cannot be used in a function that returns a
  // value. The test carries on with a default Json.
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
  // The message is evaluated only when the check fails, so *err is never read while empty.
  EXPECT_FALSE(err.has_value()) << text << " -> " << *err;
  return out;
}

template <class T>
std::string written(const T& value) {
  return vindle_core::to_json_text(value);
}

// A default strip and bus, exactly as written.
inline const std::string DEFAULT_STRIP =
    R"({"gain":1.0,"mute":false,"solo":false,"routes":[false,false,false,false,false,false,false,false],)"
    R"("gate":{"enabled":false,"threshold_db":-50.0,"attack_ms":1.0,"release_ms":100.0},)"
    R"("comp":{"enabled":false,"threshold_db":-20.0,"ratio":4.0,"attack_ms":10.0,"release_ms":100.0,"makeup_db":0.0},)"
    R"("tone":{"bass":0.0,"mid":0.0,"treble":0.0},"color":{"x":0.0,"y":0.0},"modulation":{"x":0.0,"y":-1.0},)"
    R"("position":{"x":0.0,"y":0.0}})";

inline const std::string DEFAULT_BUS =
    R"({"gain":1.0,"mute":false,"eq":{"enabled":false,"bands":[)"
    R"({"kind":"LowShelf","freq":100.0,"gain_db":0.0,"q":0.707},{"kind":"Peak","freq":500.0,"gain_db":0.0,"q":1.0},)"
    R"({"kind":"Peak","freq":2000.0,"gain_db":0.0,"q":1.0},{"kind":"HighShelf","freq":8000.0,"gain_db":0.0,"q":0.707}]},)"
    R"("limiter":{"enabled":false,"ceiling_db":-1.0},"tone":{"bass":0.0,"mid":0.0,"treble":0.0}})";

}  // namespace vindle_test
