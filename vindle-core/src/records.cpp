/*
 * Supplies default records, small lookups on formats and buses, and the JSON entry points for
 * graphs and presets. Reading goes through read_as and can fail; writing appends to the caller's
 * string.
 */
#include <fmt/format.h>

#include "vindle_core/record_json.hpp"

namespace vindle_core {

std::array<Strip, STRIP_COUNT> default_strips() { return {}; }
std::array<Bus, BUS_COUNT> default_buses() { return {}; }

const char* bus_label(std::size_t bus) {
  static constexpr const char* LABELS[BUS_COUNT] = {"A1", "A2", "A3", "A4", "A5", "B1", "B2", "B3"};
  // An index past the last bus gives "?" instead of reading beyond the table.
  return bus < BUS_COUNT ? LABELS[bus] : "?";
}

std::size_t sample_size(Format format) {
  switch (format) {
    case Format::Int16: return 2;
    case Format::Int24: return 3;
    case Format::Int32: return 4;
    case Format::Float32: return 4;
    case Format::Float64: return 8;
  }
  return 4;
}

// The numbering depends on the order of the enumerators: the one with value 0 becomes 1.
std::uint8_t vban_data_type(Format format) { return static_cast<std::uint8_t>(static_cast<std::uint8_t>(format) + 1); }

std::string default_vban_destination() { return fmt::format("127.0.0.1:{}", VBAN_DEFAULT_PORT); }

VbanOut default_vban_out() { return VbanOut{}; }
std::array<Meta, 8> default_metas() { return {}; }

Result<Graph> read_graph(const Json& value) { return read_as<Graph>(value); }
void write_graph(const Graph& graph, std::string& out) { write_json(out, graph); }

Result<Preset> read_preset(const Json& value) { return read_as<Preset>(value); }
void write_preset(const Preset& preset, std::string& out) { write_json(out, preset); }

// Reads the value into a Preset and writes that back; a failed read is returned before anything is
// written.
Result<std::string> normalize_preset(const Json& value) {
  auto preset = read_preset(value);
  if (!preset) return preset.failure();
  std::string out;
  write_preset(preset.value(), out);
  return out;
}

}  // namespace vindle_core
