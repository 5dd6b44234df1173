#pragma once
// A whole mixer setup: the live Graph, the device of every strip and bus, the VBAN streams,
// the engine's network adapter and rate, and the page's texts for every strip and bus.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "vindle_core/graph.hpp"

namespace vindle_core {

inline constexpr std::uint16_t VBAN_DEFAULT_PORT = 6980;

// Sample format of a VBAN stream.
enum class Format : std::uint8_t { Int16 = 0, Int24 = 1, Int32 = 2, Float32 = 3, Float64 = 4 };

// Bytes per sample of a format.
std::size_t sample_size(Format format);
// The VBAN data-type code of a format (its value plus one).
std::uint8_t vban_data_type(Format format);

// The page's texts for one strip or bus; kept and returned, never used by the audio path.
struct Meta {
  std::string kind;
  std::string name;
  std::string app_exe;
  std::string cable_instance;
  std::string color;

  bool operator==(const Meta&) const = default;
};

std::string default_vban_destination();

struct VbanIn {
  std::uint64_t strip = 0;
  std::uint16_t port = VBAN_DEFAULT_PORT;
  std::string name;  // empty accepts any stream name
  std::string from;  // empty or blank accepts any sender
  std::uint32_t jitter_ms = 20;
  bool enabled = true;

  bool operator==(const VbanIn&) const = default;
};

struct VbanOut {
  std::uint64_t bus = 0;
  std::string to = default_vban_destination();
  std::string name = "Stream1";
  Format format = Format::Float32;
  std::uint64_t channels = 1;
  std::optional<std::uint64_t> strip;  // set: this strip is sent in place of the bus
  bool enabled = true;

  bool operator==(const VbanOut&) const = default;
};

VbanOut default_vban_out();
std::array<Meta, 8> default_metas();

struct Preset {
  Graph graph;
  std::array<std::optional<std::string>, STRIP_COUNT> inputs{};  // capture device per strip
  std::array<std::optional<std::string>, BUS_COUNT> outputs{};   // output device per bus
  std::vector<VbanIn> vban_in;
  std::vector<VbanOut> vban_out;
  std::string bind_ip;
  std::uint32_t sample_rate = 0;  // 0: automatic
  std::array<Meta, STRIP_COUNT> strip_meta = default_metas();
  std::array<Meta, BUS_COUNT> bus_meta = default_metas();

  bool operator==(const Preset&) const = default;
};

}  // namespace vindle_core
