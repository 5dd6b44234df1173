#pragma once
// Reading one record (a graph, a preset) from a JSON file for the tool's verbs, with the same
// three failure sentences for every kind of file.

#include <string>
#include <string_view>

#include <fmt/format.h>

#include "input_file.hpp"
#include "vindle_core/json_read.hpp"
#include "vindle_core/result.hpp"

// kind names the file in "cannot read the {kind} file {path} ({reason})"; noun names the
// record in "{path} is not {noun}: ...".
template <class T>
vindle_core::Result<T> read_record_file(const std::string& path, std::string_view kind, std::string_view noun,
                                        vindle_core::Result<T> (*read)(const vindle_core::Json&)) {
  auto text = read_regular_file(path, fmt::format("{} file", kind), MAX_SETTINGS_FILE_BYTES);
  if (!text) return text.failure();
  auto parsed = vindle_core::parse_json(text.value());
  if (!parsed) return vindle_core::fail(fmt::format("{} is not JSON: {}", path, parsed.error()));
  auto record = read(parsed.value());
  if (!record) return vindle_core::fail(fmt::format("{} is not {}: {}", path, noun, record.error()));
  return record;
}
