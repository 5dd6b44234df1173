#pragma once
// Reading records out of parsed JSON values with the mixer model's exact error sentences.
//
// A record R is made readable by specialising RecordInfo<R> (its name and its fields in
// declaration order); an enumeration E by specialising EnumInfo<E> (its variant names).
// Records are read from an object (members by exact name, keys in ascending byte order,
// unknown keys ignored, missing members defaulted) or from an array (members by position).

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "vindle_core/result.hpp"

namespace vindle_core {

using Json = nlohmann::json;

// One field of a record: its JSON name, where it lives, and whether it has no default.
template <class R, class T>
struct Field {
  std::string_view name;
  T R::*member;
  bool required = false;
};

template <class R>
struct RecordInfo;  // specialise with: static constexpr std::string_view name; static constexpr auto fields;

template <class E>
struct EnumInfo;  // specialise with: static constexpr std::array<std::string_view, N> names;

template <class R>
concept Record = requires { RecordInfo<R>::fields; };
template <class E>
concept Enumeration = requires { EnumInfo<E>::names; };

// --- The sentences -------------------------------------------------------------------------

// Describes a value by its JSON type: null, boolean `true`, integer `3`, floating point `0.5`,
// string "text", sequence, map.
std::string describe_value(const Json& value);
std::string invalid_type(const Json& value, std::string_view expected);
std::string invalid_value(const Json& value, std::string_view expected);
std::string invalid_length(std::size_t length, std::string_view expected);
std::string missing_field(std::string_view name);
std::string unknown_variant(std::string_view found, std::string_view expected);

// Rust-style display of a double as the messages show it: positional, shortest, with ".0"
// appended to whole numbers.
std::string display_f64(double value);

// The nearest float of a double; beyond the float range an infinity with the sign kept (a
// plain cast of such a value is undefined).
float nearest_float(double value);
// Whether a double rounds to a finite float (it is finite and within the float range).
bool fits_float(double value);

// Empty on success, otherwise the reader's sentence. A number its type cannot hold is refused
// with the path of the field it stood in (members and list positions from the value read, as in
// "graph.strips.2.gain"): the enclosing readers add their part of the path on the way out.
class ReadError {
 public:
  ReadError() = default;
  ReadError(std::string sentence) : sentence_(std::move(sentence)) {}
  // A refusal whose sentence ends with the field's path, once the enclosing readers give it.
  static ReadError naming_field(std::string sentence);

  explicit operator bool() const { return sentence_.has_value(); }
  bool has_value() const { return sentence_.has_value(); }
  // The whole sentence.
  std::string operator*() const;
  // The same refusal, one member name or list position further out.
  ReadError within(std::string_view segment) &&;

 private:
  std::optional<std::string> sentence_;
  bool names_field_ = false;
  std::string path_;
};

// --- Values --------------------------------------------------------------------------------

ReadError read_json(const Json& value, float& out);
ReadError read_json(const Json& value, bool& out);
ReadError read_json(const Json& value, std::uint16_t& out);
ReadError read_json(const Json& value, std::uint32_t& out);
ReadError read_json(const Json& value, std::uint64_t& out);
ReadError read_json(const Json& value, std::string& out);

template <Record R>
ReadError read_json(const Json& value, R& out);
template <Enumeration E>
ReadError read_json(const Json& value, E& out);
template <class T>
ReadError read_json(const Json& value, std::optional<T>& out);
template <class T, std::size_t N>
ReadError read_json(const Json& value, std::array<T, N>& out);
template <class T>
ReadError read_json(const Json& value, std::vector<T>& out);

// null is none; anything else is read as T.
template <class T>
ReadError read_json(const Json& value, std::optional<T>& out) {
  if (value.is_null()) {
    out.reset();
    return {};
  }
  T inner{};
  if (auto err = read_json(value, inner)) return err;
  out = std::move(inner);
  return {};
}

// A list of exactly N elements.
template <class T, std::size_t N>
ReadError read_json(const Json& value, std::array<T, N>& out) {
  static const std::string expected = "an array of length " + std::to_string(N);
  if (!value.is_array()) return invalid_type(value, expected);
  std::array<T, N> list{};
  const std::size_t length = value.size();
  for (std::size_t i = 0; i < N; ++i) {
    if (i >= length) return invalid_length(length, expected);
    if (auto err = read_json(value[i], list[i])) return std::move(err).within(std::to_string(i));
  }
  if (length > N) return invalid_length(length, "fewer elements in array");
  out = std::move(list);
  return {};
}

// A list of any length.
template <class T>
ReadError read_json(const Json& value, std::vector<T>& out) {
  if (!value.is_array()) return invalid_type(value, "a sequence");
  std::vector<T> list;
  list.reserve(value.size());
  for (const Json& element : value) {
    T item{};
    if (auto err = read_json(element, item)) return std::move(err).within(std::to_string(list.size()));
    list.push_back(std::move(item));
  }
  out = std::move(list);
  return {};
}

namespace detail {

template <class Tuple, class Fn, std::size_t... I>
void for_each_field(const Tuple& fields, Fn&& fn, std::index_sequence<I...>) {
  (fn(std::integral_constant<std::size_t, I>{}, std::get<I>(fields)), ...);
}

template <class Tuple, class Fn>
void for_each_field(const Tuple& fields, Fn&& fn) {
  for_each_field(fields, fn, std::make_index_sequence<std::tuple_size_v<Tuple>>{});
}

std::string struct_text(std::string_view name);
std::string struct_with_elements_text(std::string_view name, std::size_t count);
std::string one_of_text(const std::string_view* names, std::size_t count);

ReadError read_variant_name(const Json& value, const std::string_view* names, std::size_t count,
                            std::size_t& index);

}  // namespace detail

template <Record R>
ReadError read_json(const Json& value, R& out) {
  constexpr const auto& fields = RecordInfo<R>::fields;
  constexpr std::size_t count = std::tuple_size_v<std::remove_cvref_t<decltype(fields)>>;
  R record{};
  ReadError err;

  if (value.is_object()) {
    std::array<bool, count> seen{};
    // The parsed object keeps its keys in ascending byte order; members are read in that order.
    for (auto it = value.begin(); it != value.end() && !err; ++it) {
      const std::string& key = it.key();
      detail::for_each_field(fields, [&](auto index, const auto& field) {
        if (!err && field.name == key) {
          seen[index] = true;
          err = read_json(it.value(), record.*(field.member));
          if (err) err = std::move(err).within(field.name);
        }
      });
    }
    if (err) return err;
    detail::for_each_field(fields, [&](auto index, const auto& field) {
      if (!err && field.required && !seen[index]) err = missing_field(field.name);
    });
    if (err) return err;
  } else if (value.is_array()) {
    const std::size_t length = value.size();
    detail::for_each_field(fields, [&](auto index, const auto& field) {
      if (err) return;
      if (index < length) {
        err = read_json(value[index], record.*(field.member));
        if (err) err = std::move(err).within(field.name);
      } else if (field.required) {
        err = invalid_length(length, detail::struct_with_elements_text(RecordInfo<R>::name, count));
      }
    });
    if (err) return err;
    if (length > count) return invalid_length(length, "fewer elements in array");
  } else {
    return invalid_type(value, detail::struct_text(RecordInfo<R>::name));
  }
  out = std::move(record);
  return {};
}

template <Enumeration E>
ReadError read_json(const Json& value, E& out) {
  constexpr const auto& names = EnumInfo<E>::names;
  std::size_t index = 0;
  if (auto err = detail::read_variant_name(value, names.data(), names.size(), index)) return err;
  out = static_cast<E>(index);
  return {};
}

// Reads a whole record or value, giving the record or the reader's sentence.
template <class T>
Result<T> read_as(const Json& value) {
  T out{};
  if (auto err = read_json(value, out)) return fail(*err);
  return out;
}

// The longest nesting of arrays and objects accepted in any JSON text we parse.
inline constexpr std::size_t MAX_JSON_DEPTH = 128;

// Parses JSON text; malformed or too deeply nested text gives one sentence.
Result<Json> parse_json(std::string_view text);
// The same, with the parser's callback seeing every event (to reject what the value cannot show,
// such as a member given twice).
Result<Json> parse_json(std::string_view text, const Json::parser_callback_t& callback);

}  // namespace vindle_core
