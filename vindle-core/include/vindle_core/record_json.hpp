/*
 * Ties the mixer records to their JSON member names at compile time. Each RecordInfo or EnumInfo
 * specialisation satisfies the Record or Enumeration concept, which selects the generic read_json
 * and write_json overloads for that type. Those overloads walk the field tuple through its member
 * pointers and recurse into nested records, so reading a Preset reaches down to each Band. The
 * tables hold no state, and one table serves both directions: renaming an entry changes what is
 * accepted as well as what is written.
 */
#pragma once
// The JSON form of the mixer-model records: field lists in declaration order (the writer's
// order and the order of the array form), and the Graph and Preset readers and writers.

#include <string>
#include <tuple>

#include "vindle_core/json_read.hpp"
#include "vindle_core/json_write.hpp"
#include "vindle_core/preset.hpp"

namespace vindle_core {

// R and T are deduced from the member pointer. The name is kept as a view, so it must outlive the
// table, as a string literal does.
template <class R, class T>
constexpr Field<R, T> field(std::string_view name, T R::*member) {
  // Not required: when the member is absent, the record keeps the value its own initialiser gave
  // it.
  return {name, member, false};
}
template <class R, class T>
constexpr Field<R, T> required_field(std::string_view name, T R::*member) {
  // Required: an object without this member is refused with missing_field, and an array too short
  // to reach it with invalid_length.
  return {name, member, true};
}

template <>
struct RecordInfo<Gate> {
  static constexpr std::string_view name = "Gate";
  // Position counts in the array form: [true, -40] sets enabled and threshold_db and leaves both
  // times at their defaults, while a fifth element is refused. Inserting a field anywhere but at
  // the end shifts the meaning of such arrays.
  static constexpr auto fields =
      std::make_tuple(field("enabled", &Gate::enabled), field("threshold_db", &Gate::threshold_db),
                      field("attack_ms", &Gate::attack_ms), field("release_ms", &Gate::release_ms));
};

template <>
struct RecordInfo<Comp> {
  static constexpr std::string_view name = "Comp";
  static constexpr auto fields =
      std::make_tuple(field("enabled", &Comp::enabled), field("threshold_db", &Comp::threshold_db),
                      field("ratio", &Comp::ratio), field("attack_ms", &Comp::attack_ms),
                      field("release_ms", &Comp::release_ms), field("makeup_db", &Comp::makeup_db));
};

template <>
struct RecordInfo<Tone> {
  static constexpr std::string_view name = "Tone";
  static constexpr auto fields =
      std::make_tuple(field("bass", &Tone::bass), field("mid", &Tone::mid), field("treble", &Tone::treble));
};

template <>
struct RecordInfo<Xy> {
  static constexpr std::string_view name = "Xy";
  static constexpr auto fields = std::make_tuple(field("x", &Xy::x), field("y", &Xy::y));
};

template <>
struct RecordInfo<Modulation> {
  static constexpr std::string_view name = "Modulation";
  static constexpr auto fields = std::make_tuple(field("x", &Modulation::x), field("y", &Modulation::y));
};

template <>
struct EnumInfo<BandKind> {
  // The reader casts a name's index to BandKind and the writer indexes this list by the
  // enumerator's value, so the order must match the enumeration and a new kind needs its name
  // here.
  static constexpr std::array<std::string_view, 3> names{"LowShelf", "Peak", "HighShelf"};
};

template <>
struct RecordInfo<Band> {
  static constexpr std::string_view name = "Band";
  // A band has no optional members. Missing ones are checked in this order, so an empty object is
  // refused for "kind".
  static constexpr auto fields =
      std::make_tuple(required_field("kind", &Band::kind), required_field("freq", &Band::freq),
                      required_field("gain_db", &Band::gain_db), required_field("q", &Band::q));
};

template <>
struct RecordInfo<Eq> {
  static constexpr std::string_view name = "Eq";
  static constexpr auto fields = std::make_tuple(field("enabled", &Eq::enabled), field("bands", &Eq::bands));
};

template <>
struct RecordInfo<Limiter> {
  static constexpr std::string_view name = "Limiter";
  static constexpr auto fields =
      std::make_tuple(field("enabled", &Limiter::enabled), field("ceiling_db", &Limiter::ceiling_db));
};

template <>
struct RecordInfo<Strip> {
  static constexpr std::string_view name = "Strip";
  // A routes list, when present, must hold exactly eight entries. Nested records fill their own
  // gaps: {"gate":{"enabled":true}} leaves the other gate settings at their defaults.
  static constexpr auto fields = std::make_tuple(
      field("gain", &Strip::gain), field("mute", &Strip::mute), field("solo", &Strip::solo),
      field("routes", &Strip::routes), field("gate", &Strip::gate), field("comp", &Strip::comp),
      field("tone", &Strip::tone), field("color", &Strip::color), field("modulation", &Strip::modulation),
      field("position", &Strip::position));
};

template <>
struct RecordInfo<Bus> {
  static constexpr std::string_view name = "Bus";
  static constexpr auto fields =
      std::make_tuple(field("gain", &Bus::gain), field("mute", &Bus::mute), field("eq", &Bus::eq),
                      field("limiter", &Bus::limiter), field("tone", &Bus::tone));
};

template <>
struct RecordInfo<Graph> {
  static constexpr std::string_view name = "Graph";
  // Without "strips" the graph keeps default_strips(), but a given list starts each element from a
  // plain Strip{}, not from the default strip at that position. Buses behave alike.
  static constexpr auto fields = std::make_tuple(field("strips", &Graph::strips), field("buses", &Graph::buses));
};

template <>
struct EnumInfo<Format> {
  // Indexed by the Format value, so "float32" at index 3 is Format::Float32.
  static constexpr std::array<std::string_view, 5> names{"int16", "int24", "int32", "float32", "float64"};
};

template <>
struct RecordInfo<Meta> {
  static constexpr std::string_view name = "Meta";
  static constexpr auto fields =
      std::make_tuple(field("kind", &Meta::kind), field("name", &Meta::name), field("app_exe", &Meta::app_exe),
                      field("cable_instance", &Meta::cable_instance), field("color", &Meta::color));
};

template <>
struct RecordInfo<VbanIn> {
  static constexpr std::string_view name = "VbanIn";
  static constexpr auto fields =
      std::make_tuple(field("strip", &VbanIn::strip), field("port", &VbanIn::port), field("name", &VbanIn::name),
                      field("from", &VbanIn::from), field("jitter_ms", &VbanIn::jitter_ms),
                      field("enabled", &VbanIn::enabled));
};

template <>
struct RecordInfo<VbanOut> {
  static constexpr std::string_view name = "VbanOut";
  // "strip" is optional in value too: null and absent both read as none, and the writer puts null.
  static constexpr auto fields =
      std::make_tuple(field("bus", &VbanOut::bus), field("to", &VbanOut::to), field("name", &VbanOut::name),
                      field("format", &VbanOut::format), field("channels", &VbanOut::channels),
                      field("strip", &VbanOut::strip), field("enabled", &VbanOut::enabled));
};

template <>
struct RecordInfo<Preset> {
  static constexpr std::string_view name = "Preset";
  // inputs and outputs need eight entries each, with null for no device, whereas the VBAN lists
  // take any length. Leaving out strip_meta gives default_metas(); an entry given as {} gets empty
  // texts instead.
  static constexpr auto fields = std::make_tuple(
      field("graph", &Preset::graph), field("inputs", &Preset::inputs), field("outputs", &Preset::outputs),
      field("vban_in", &Preset::vban_in), field("vban_out", &Preset::vban_out), field("bind_ip", &Preset::bind_ip),
      field("sample_rate", &Preset::sample_rate), field("strip_meta", &Preset::strip_meta),
      field("bus_meta", &Preset::bus_meta));
};

// The Result holds either a whole Graph or a failure, never a partly read one.
Result<Graph> read_graph(const Json& value);
void write_graph(const Graph& graph, std::string& out);

Result<Preset> read_preset(const Json& value);
void write_preset(const Preset& preset, std::string& out);

// The normalised form of a preset: read, then written with every member at its place.
Result<std::string> normalize_preset(const Json& value);

}  // namespace vindle_core
