#pragma once
// RFC 3339 date-times as the release feed writes them, kept in their own offset.

#include <cstdint>
#include <string>
#include <string_view>

#include "vindle_core/result.hpp"

namespace vindle::update {

struct DateTime {
  int year = 0;
  int month = 0;
  int day = 0;
  int hour = 0;
  int minute = 0;
  int second = 0;
  std::uint32_t nanosecond = 0;
  int offset_minutes = 0;  // east of UTC
};

// "2025-03-07T18:20:00Z", "2025-03-07t23:30:00.5-05:00"; the failure names the part at fault.
vindle_core::Result<DateTime> parse_rfc3339(std::string_view text);

// The calendar date in the offset the text was written in: "2025-03-07".
std::string date_text(const DateTime& time);

}  // namespace vindle::update
