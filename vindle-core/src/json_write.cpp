/*
 * Appends JSON text to a caller's string, one overload for each kind of value. The overload for a
 * Json value switches on its stored type and hands the work to the scalar overloads, to
 * detail::write_list for arrays, or to itself for the members of an object. Output is only ever
 * appended, so nested values build up in one buffer without intermediate strings.
 */
#include "vindle_core/json_write.hpp"

#include <cmath>

#include "float_text.hpp"
#include "vindle_core/utf8.hpp"

namespace vindle_core {

namespace {

// Thresholds of the positional form: 10^kk bounds the magnitude from above, min_kk from below.
constexpr int FLOAT_MAX_KK = 13;
constexpr int FLOAT_MIN_KK = -6;
constexpr int DOUBLE_MAX_KK = 16;
constexpr int DOUBLE_MIN_KK = -5;

}  // namespace

void write_json(std::string& out, float value) {
  // JSON has no spelling for NaN or infinity, so both become null.
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  detail::append_json_number(out, detail::shortest_digits(value), FLOAT_MAX_KK, FLOAT_MIN_KK);
}

void write_json(std::string& out, double value) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  detail::append_json_number(out, detail::shortest_digits(value), DOUBLE_MAX_KK, DOUBLE_MIN_KK);
}

void write_json(std::string& out, bool value) { out += value ? "true" : "false"; }

void write_json(std::string& out, std::uint64_t value) { out += std::to_string(value); }
void write_json(std::string& out, std::int64_t value) { out += std::to_string(value); }

void write_json(std::string& out, std::string_view text) {
  static constexpr char HEX[] = "0123456789abcdef";
  out += '"';
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      // Text from outside (device names, files) may not be UTF-8: a bad byte becomes U+FFFD.
      if (const Utf8Sequence sequence = utf8_sequence(text, i); sequence.whole) {
        out.append(text, i, sequence.length);
        i += sequence.length;
      } else {
        out += "\xEF\xBF\xBD";
        // Only one byte is skipped, so a cut-off sequence such as E2 82 gives two U+FFFD, one for
        // each byte.
        ++i;
      }
      continue;
    }
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += HEX[c >> 4];
          out += HEX[c & 0xF];
        } else {
          out += static_cast<char>(c);
        }
    }
    ++i;
  }
  out += '"';
}

void write_json(std::string& out, const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      out += "null";
      break;
    case Json::value_t::boolean:
      write_json(out, value.get<bool>());
      break;
    case Json::value_t::number_unsigned:
      write_json(out, value.get<std::uint64_t>());
      break;
    case Json::value_t::number_integer:
      write_json(out, value.get<std::int64_t>());
      break;
    case Json::value_t::number_float:
      write_json(out, value.get<double>());
      break;
    case Json::value_t::string:
      // get_ref reads the string in place, and the explicit string_view selects the escaping
      // overload.
      write_json(out, std::string_view(value.get_ref<const std::string&>()));
      break;
    case Json::value_t::array:
      detail::write_list(out, value);
      break;
    case Json::value_t::object: {
      out += '{';
      // The comma goes before each member but the first, so an empty object comes out as {}.
      bool first = true;
      for (auto it = value.begin(); it != value.end(); ++it) {
        if (!first) out += ',';
        first = false;
        write_json(out, std::string_view(it.key()));
        out += ':';
        write_json(out, it.value());
      }
      out += '}';
      break;
    }
    // Binary and discarded values have no JSON form.
    default:
      out += "null";
  }
}

}  // namespace vindle_core
