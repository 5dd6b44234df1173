/*
 * Builds the device names and module arguments of a cable from its number and description. Both
 * argument builders take their property list from properties, which passes each value through
 * quoted_value; one value that cannot be quoted leaves the whole result empty.
 */
#include "pulse_cable_args.hpp"

#include <algorithm>
#include <charconv>

#include <fmt/format.h>

#include "pulse_queries.hpp"

namespace vindle::linux_platform {

namespace {

// Bob's becomes 'Bob\'s'. Bytes from 0x80 up pass unchanged, so UTF-8 text survives; the unsigned
// cast keeps them from comparing as negative and being taken for control characters.
std::optional<std::string> quoted_value(std::string_view value) {
  std::string out = "'";
  for (char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || byte < 0x20 || byte == 0x7F) return std::nullopt;
    if (c == '\\' || c == '\'') out += '\\';
    out += c;
  }
  out += '\'';
  return out;
}

std::optional<std::string> properties(std::string_view number, std::string_view description) {
  const auto quoted_description = quoted_value(description);
  const auto quoted_number = quoted_value(number);
  if (!quoted_description || !quoted_number) return std::nullopt;
  return fmt::format("\"device.description={} {}={}\"", *quoted_description, pulse::CABLE_PROPERTY, *quoted_number);
}

}  // namespace

std::string next_cable_number(std::string_view last_given, const std::vector<std::string>& in_use) {
  // Far beyond any count of cables: a larger figure was not written here.
  constexpr unsigned long LARGEST = 99'999'999;
  unsigned long highest = 0;
  const auto take = [&](std::string_view text) {
    unsigned long number = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    // The whole text must be a number: "0007" counts as 7, while "12a" and an empty text are
    // ignored. The upper bound also keeps the + 1 below from overflowing.
    if (error == std::errc() && end == text.data() + text.size() && number <= LARGEST) {
      highest = std::max(highest, number);
    }
  };
  // The file's line may end in a line feed.
  if (last_given.ends_with('\n')) last_given.remove_suffix(1);
  take(last_given);
  for (const std::string& number : in_use) take(number);
  // A last number of "0007" with "0003" in use gives "0008". Four digits are a minimum width, so
  // 9999 is followed by "10000".
  return fmt::format("{:04}", highest + 1);
}

std::string cable_sink_name(std::string_view number) { return fmt::format("auravindle_cable_{}", number); }
std::string cable_source_name(std::string_view number) { return fmt::format("auravindle_cable_{}_capture", number); }

std::optional<std::string> null_sink_arguments(std::string_view number, std::string_view description) {
  const auto props = properties(number, description);
  if (!props) return std::nullopt;
  return fmt::format("sink_name={} sink_properties={}", cable_sink_name(number), *props);
}

std::optional<std::string> remap_source_arguments(std::string_view number, std::string_view description) {
  const auto props = properties(number, description);
  if (!props) return std::nullopt;
  // The master is the sink's monitor, named from the same number: 0007 reads from
  // auravindle_cable_0007.monitor. The null sink therefore has to be loaded before this source.
  return fmt::format("source_name={} master={}.monitor source_properties={}", cable_source_name(number),
                     cable_sink_name(number), *props);
}

}  // namespace vindle::linux_platform
