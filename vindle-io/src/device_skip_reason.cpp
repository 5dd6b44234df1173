/*
 * Builds the sentence that tells the user why a device was skipped, replacing known error texts
 * with a plain cause and passing others through unchanged.
 */
#include <fmt/format.h>

#include "vindle_core/excerpt.hpp"
#include "vindle_core/unicode_text.hpp"
#include "vindle_io/devices.hpp"

namespace vindle_io {

namespace {

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// The result is either a literal or a view of error itself, so error must outlive it. Each code is
// tested in both spellings: -2004287478 is 8889000A read as a signed 32-bit number.
std::string_view explain(std::string_view error) {
  // Windows status codes arrive as signed decimal or eight hexadecimal digits.
  if (contains(error, "-2004287478") || contains(error, "8889000A") || contains(vindle_core::lower_case(error), "in use")) {
    return "another app is using it in exclusive mode (VoiceMeeter or an ASIO/WASAPI-exclusive app). Close that app "
           "or pick another device";
  }
  if (contains(error, "not found") || contains(error, "no device") || contains(error, "No device")) {
    return "it is not connected";
  }
  if (contains(error, "-2004287484") || contains(error, "88890004")) return "it was unplugged or disabled";
  return error;
}

}  // namespace

std::string device_skip_reason(std::string_view name, std::string_view error) {
  return fmt::format("{} was skipped: {}.", vindle_core::excerpt(name), explain(error));
}

}  // namespace vindle_io
