#include "vindle_core/json_read.hpp"

#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "float_text.hpp"
#include "vindle_core/excerpt.hpp"

namespace vindle_core {

namespace {

// Bounds no double reaches: the messages show every number positionally, whole ones with ".0".
constexpr int POSITIONAL_MAX_KK = std::numeric_limits<int>::max();
constexpr int POSITIONAL_MIN_KK = std::numeric_limits<int>::min();

}  // namespace

std::string display_f64(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  std::string out;
  detail::append_json_number(out, detail::shortest_digits(value), POSITIONAL_MAX_KK, POSITIONAL_MIN_KK);
  return out;
}

namespace {

// Control characters are escaped so that every sentence stays one line; quotes and backslashes
// too where the text stands between double quotes. A long text is cut to an excerpt first.
std::string escape_text(std::string_view whole, bool quoted) {
  const std::string text = excerpt(whole);
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      case '"':
      case '\\':
        if (quoted) out += '\\';
        out += c;
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
          out += fmt::format("\\u{{{:x}}}", static_cast<unsigned char>(c));
        } else {
          out += c;
        }
    }
  }
  return out;
}

}  // namespace

std::string describe_value(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return fmt::format("boolean `{}`", value.get<bool>());
    case Json::value_t::number_unsigned:
      return fmt::format("integer `{}`", value.get<std::uint64_t>());
    case Json::value_t::number_integer:
      return fmt::format("integer `{}`", value.get<std::int64_t>());
    case Json::value_t::number_float:
      return fmt::format("floating point `{}`", display_f64(value.get<double>()));
    case Json::value_t::string:
      return "string \"" + escape_text(value.get_ref<const std::string&>(), true) + "\"";
    case Json::value_t::array:
      return "sequence";
    default:
      return "map";
  }
}

std::string invalid_type(const Json& value, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", describe_value(value), expected);
}

std::string invalid_value(const Json& value, std::string_view expected) {
  return fmt::format("invalid value: {}, expected {}", describe_value(value), expected);
}

std::string invalid_length(std::size_t length, std::string_view expected) {
  return fmt::format("invalid length {}, expected {}", length, expected);
}

std::string missing_field(std::string_view name) { return fmt::format("missing field `{}`", name); }

std::string unknown_variant(std::string_view found, std::string_view expected) {
  return fmt::format("unknown variant `{}`, expected {}", escape_text(found, false), expected);
}

namespace {

// From the midpoint between the largest float and 2^128 on, rounding gives infinity.
constexpr double FLOAT_OVERFLOW = 0x1.ffffffp127;

}  // namespace

float nearest_float(double value) {
  if (std::fabs(value) >= FLOAT_OVERFLOW) {
    return std::signbit(value) ? -std::numeric_limits<float>::infinity() : std::numeric_limits<float>::infinity();
  }
  return static_cast<float>(value);
}

bool fits_float(double value) { return std::fabs(value) < FLOAT_OVERFLOW; }  // false for NaN too

ReadError ReadError::naming_field(std::string sentence) {
  ReadError error(std::move(sentence));
  error.names_field_ = true;
  return error;
}

std::string ReadError::operator*() const {
  if (!sentence_) return {};
  if (!names_field_ || path_.empty()) return *sentence_;
  return fmt::format("{} for `{}`", *sentence_, path_);
}

ReadError ReadError::within(std::string_view segment) && {
  if (names_field_) path_ = path_.empty() ? std::string(segment) : fmt::format("{}.{}", segment, path_);
  return std::move(*this);
}

namespace {

// The parser keeps integers written without a sign as unsigned, so a signed integer of value 0
// was written "-0": a valid JSON integer, zero with a minus sign.
bool is_negative_zero_integer(const Json& value) {
  return value.is_number_integer() && !value.is_number_unsigned() && value.get<std::int64_t>() == 0;
}

template <class T>
ReadError read_unsigned(const Json& value, T& out, std::string_view type_name) {
  if (value.is_number_unsigned()) {
    const std::uint64_t number = value.get<std::uint64_t>();
    if (number > std::numeric_limits<T>::max()) return invalid_value(value, type_name);
    out = static_cast<T>(number);
    return {};
  }
  if (is_negative_zero_integer(value)) {
    out = 0;
    return {};
  }
  if (value.is_number_integer()) return invalid_value(value, type_name);  // negative
  return invalid_type(value, type_name);
}

}  // namespace

ReadError read_json(const Json& value, float& out) {
  switch (value.type()) {
    case Json::value_t::number_unsigned:
      out = static_cast<float>(value.get<std::uint64_t>());
      return {};
    case Json::value_t::number_integer:
      out = is_negative_zero_integer(value) ? -0.0f : static_cast<float>(value.get<std::int64_t>());
      return {};
    case Json::value_t::number_float:
      // A number beyond the float range would be stored as an infinity, which no record can
      // carry: it is written as null and then refused, so it is refused here, where it came in.
      if (!fits_float(value.get<double>())) return ReadError::naming_field(invalid_value(value, "f32"));
      out = static_cast<float>(value.get<double>());
      return {};
    default:
      return invalid_type(value, "f32");
  }
}

ReadError read_json(const Json& value, bool& out) {
  if (!value.is_boolean()) return invalid_type(value, "a boolean");
  out = value.get<bool>();
  return {};
}

ReadError read_json(const Json& value, std::uint16_t& out) { return read_unsigned(value, out, "u16"); }
ReadError read_json(const Json& value, std::uint32_t& out) { return read_unsigned(value, out, "u32"); }
ReadError read_json(const Json& value, std::uint64_t& out) { return read_unsigned(value, out, "usize"); }

ReadError read_json(const Json& value, std::string& out) {
  if (!value.is_string()) return invalid_type(value, "a string");
  out = value.get<std::string>();
  return {};
}

namespace detail {

std::string struct_text(std::string_view name) { return fmt::format("struct {}", name); }

std::string struct_with_elements_text(std::string_view name, std::size_t count) {
  return fmt::format("struct {} with {} elements", name, count);
}

std::string one_of_text(const std::string_view* names, std::size_t count) {
  std::string out = "one of ";
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) out += ", ";
    out += '`';
    out += names[i];
    out += '`';
  }
  return out;
}

ReadError read_variant_name(const Json& value, const std::string_view* names, std::size_t count,
                            std::size_t& index) {
  const std::string* name = nullptr;
  if (value.is_string()) {
    name = &value.get_ref<const std::string&>();
  } else if (value.is_object()) {
    // The externally tagged form {"name": null}.
    if (value.size() != 1) return invalid_value(value, "map with a single key");
    name = &value.begin().key();
  } else {
    return invalid_type(value, "string or map");
  }
  std::size_t found = count;
  for (std::size_t i = 0; i < count; ++i) {
    if (names[i] == *name) {
      found = i;
      break;
    }
  }
  if (found == count) return unknown_variant(*name, one_of_text(names, count));
  if (value.is_object() && !value.begin().value().is_null()) return invalid_type(value.begin().value(), "unit");
  index = found;
  return {};
}

}  // namespace detail

namespace {

// The library quotes the token it stopped at ("last read: '...'"), which may be the whole input
// (a long run of spaces before a bad byte): keep an excerpt of it.
std::string shorten_last_read(std::string_view message) {
  constexpr std::string_view opening = "last read: '";
  const std::size_t start = message.find(opening);
  if (start == message.npos) return std::string(message);
  const std::size_t token = start + opening.size();
  std::size_t end = message.find("'; ", token);
  if (end == message.npos) end = message.ends_with('\'') ? message.size() - 1 : message.size();
  return std::string(message.substr(0, token)) + excerpt(message.substr(token, end - token)) +
         std::string(message.substr(end));
}

}  // namespace

Result<Json> parse_json(std::string_view text) { return parse_json(text, nullptr); }

Result<Json> parse_json(std::string_view text, const Json::parser_callback_t& callback) {
  // The parser takes a NUL byte for the end of the text and would accept what came before it
  // ("{}" followed by a NUL and anything); no JSON text holds one, inside strings or out.
  if (const std::size_t nul = text.find('\0'); nul != text.npos) {
    return fail(fmt::format("invalid JSON: a NUL byte at byte {}", nul + 1));
  }
  // Refuse deep nesting before the parser (and everything that walks the value) sees it.
  std::size_t depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (char c : text) {
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > MAX_JSON_DEPTH) {
        return fail(fmt::format("invalid JSON: nested deeper than {} levels", MAX_JSON_DEPTH));
      }
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  try {
    return Json::parse(text.begin(), text.end(), callback);
  } catch (const Json::exception& error) {
    // Syntax errors and numbers beyond the double range (out_of_range.406) both land here.
    std::string_view message = error.what();
    // Drop the library's "[json.exception.parse_error.101] " tag; keep its sentence.
    if (const auto close = message.find("] "); message.starts_with("[json.exception") && close != message.npos) {
      message.remove_prefix(close + 2);
    }
    return fail(fmt::format("invalid JSON: {}", shorten_last_read(message)));
  }
}

}  // namespace vindle_core
