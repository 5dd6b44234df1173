#pragma once
// Writing values and records as compact JSON: records as objects with every member in
// declaration order, 32-bit floats in their shortest round-trip form.

#include <array>
#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vindle_core/json_read.hpp"

namespace vindle_core {

// Shortest text that reads back as the same float: whole numbers keep ".0", magnitudes from
// 1e-6 up to below 1e13 without exponent, others as 1e-7 or 1.5e20. Not finite: null.
void write_json(std::string& out, float value);
// The same for a double, without exponent from 1e-5 up to below 1e16.
void write_json(std::string& out, double value);
void write_json(std::string& out, bool value);
void write_json(std::string& out, std::string_view text);
inline void write_json(std::string& out, const std::string& text) { write_json(out, std::string_view(text)); }
inline void write_json(std::string& out, const char* text) { write_json(out, std::string_view(text)); }
void write_json(std::string& out, std::uint64_t value);
void write_json(std::string& out, std::int64_t value);
inline void write_json(std::string& out, std::uint32_t value) { write_json(out, std::uint64_t{value}); }
inline void write_json(std::string& out, std::uint16_t value) { write_json(out, std::uint64_t{value}); }
inline void write_json(std::string& out, std::int32_t value) { write_json(out, std::int64_t{value}); }
// A free-form value, members in key order (the order the parsed value keeps them in).
void write_json(std::string& out, const Json& value);

template <Record R>
void write_json(std::string& out, const R& record);
template <class T, std::size_t N>
void write_json(std::string& out, const std::array<T, N>& list);
template <class T>
void write_json(std::string& out, const std::vector<T>& list);
template <class T>
void write_json(std::string& out, const std::optional<T>& value);

template <Enumeration E>
void write_json(std::string& out, E value) {
  write_json(out, EnumInfo<E>::names[static_cast<std::size_t>(value)]);
}

template <class T>
void write_json(std::string& out, const std::optional<T>& value) {
  if (value) {
    write_json(out, *value);
  } else {
    out += "null";
  }
}

namespace detail {
template <class List>
void write_list(std::string& out, const List& list) {
  out += '[';
  bool first = true;
  for (const auto& item : list) {
    if (!first) out += ',';
    first = false;
    write_json(out, item);
  }
  out += ']';
}
}  // namespace detail

template <class T, std::size_t N>
void write_json(std::string& out, const std::array<T, N>& list) {
  detail::write_list(out, list);
}

template <class T>
void write_json(std::string& out, const std::vector<T>& list) {
  detail::write_list(out, list);
}

template <Record R>
void write_json(std::string& out, const R& record) {
  out += '{';
  bool first = true;
  detail::for_each_field(RecordInfo<R>::fields, [&](auto, const auto& field) {
    if (!first) out += ',';
    first = false;
    out += '"';
    out += field.name;
    out += "\":";
    write_json(out, record.*(field.member));
  });
  out += '}';
}

// The compact JSON text of a value or record.
template <class T>
std::string to_json_text(const T& value) {
  std::string out;
  write_json(out, value);
  return out;
}

}  // namespace vindle_core
