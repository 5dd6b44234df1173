/*
 * Turns an RFC 3339 text into a DateTime in one pass from left to right, and prints its calendar
 * date. One Cursor holds the position: the date and time fields are read from a table of steps,
 * then come the optional fraction, the required offset and the check that nothing is left over.
 * The first failure ends the parse and goes back with a message naming the part. The offset is
 * stored beside the fields and not applied to them.
 */
#include "update/date_time.hpp"

#include <fmt/format.h>

namespace vindle::update {

namespace {

using vindle_core::fail;
using vindle_core::Result;

// 2024 and 2000 are leap years; 1900 is not, being divisible by 100 but not by 400.
bool leap_year(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// The month must already be within 1 to 12, since it indexes the table.
int days_in_month(int year, int month) {
  constexpr int DAYS[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && leap_year(year) ? 29 : DAYS[month - 1];
}

// Reads the fixed-width decimal field at text[at, at + width) and moves past it.
class Cursor {
 public:
  explicit Cursor(std::string_view text) : text_(text) {}

  // The position moves only on success. Signs and blanks are refused, and the widths used here, at
  // most 4, cannot overflow an int.
  Result<int> digits(std::size_t width, std::string_view part) {
    if (at_ + width > text_.size()) return fail(fmt::format("the input is too short to hold the {}", part));
    int value = 0;
    for (std::size_t i = 0; i < width; ++i) {
      const char c = text_[at_ + i];
      if (c < '0' || c > '9') return fail(fmt::format("the {} is not a number", part));
      value = value * 10 + (c - '0');
    }
    at_ += width;
    return value;
  }

  // Moves past one of the accepted characters, or fails naming what was expected.
  Result<char> one_of(std::string_view accepted, std::string_view what) {
    if (at_ >= text_.size() || accepted.find(text_[at_]) == std::string_view::npos) {
      return fail(fmt::format("expected {}", what));
    }
    return text_[at_++];
  }

  bool at(char c) const { return at_ < text_.size() && text_[at_] == c; }
  bool done() const { return at_ == text_.size(); }
  // Neither skip() nor take() checks for the end, so call them only after at() or digit_here() has
  // answered true.
  void skip() { ++at_; }
  bool digit_here() const { return at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9'; }
  char take() { return text_[at_++]; }

 private:
  std::string_view text_;
  std::size_t at_ = 0;
};

// Passes an earlier failure through unchanged, so it can wrap a digits() call directly. Both
// limits are inclusive.
Result<int> bounded(Result<int> value, int low, int high, std::string_view part) {
  if (!value) return value;
  if (value.value() < low || value.value() > high) return fail(fmt::format("the {} component is out of range", part));
  return value;
}

}  // namespace

Result<DateTime> parse_rfc3339(std::string_view text) {
  Cursor in(text);
  DateTime time;
  struct Step {
    int* field;
    std::size_t width;
    int low, high;
    std::string_view part;
    std::string_view separator;  // accepted after the field ("" for none)
    std::string_view separator_name;
  };
  // The rows follow the order of the text, and year and month must be stored before the day is
  // checked against them. Second 60 is let through for leap seconds.
  const Step steps[] = {
      {&time.year, 4, 0, 9999, "year", "-", "a '-'"},
      {&time.month, 2, 1, 12, "month", "-", "a '-'"},
      {&time.day, 2, 1, 31, "day", "Tt", "a 'T'"},
      {&time.hour, 2, 0, 23, "hour", ":", "a ':'"},
      {&time.minute, 2, 0, 59, "minute", ":", "a ':'"},
      {&time.second, 2, 0, 60, "second", "", ""},
  };
  for (const Step& step : steps) {
    auto value = bounded(in.digits(step.width, step.part), step.low, step.high, step.part);
    if (!value) return value.failure();
    *step.field = value.value();
    // For 2025-02-29 the 29 passes the general limit of 31, then fails here because that February
    // has 28 days.
    if (step.field == &time.day && time.day > days_in_month(time.year, time.month)) {
      return fail("the day component is out of range");
    }
    if (!step.separator.empty()) {
      if (auto separator = in.one_of(step.separator, step.separator_name); !separator) return separator.failure();
    }
  }
  if (in.at('.')) {
    in.skip();
    if (!in.digit_here()) return fail("the fraction of a second has no digits");
    // The value of the first fraction digit in nanoseconds: ".5" adds 5 * 100,000,000.
    std::uint32_t scale = 100'000'000;
    while (in.digit_here()) {
      const auto digit = static_cast<std::uint32_t>(in.take() - '0');
      time.nanosecond += digit * scale;  // digits beyond nanoseconds are dropped
      // After nine digits the integer division reaches 0, so further digits add nothing: the
      // fraction is cut, not rounded.
      scale /= 10;
    }
  }
  auto zone = in.one_of("Zz+-", "an offset ('Z', '+' or '-')");
  if (!zone) return zone.failure();
  if (zone.value() == '+' || zone.value() == '-') {
    auto hours = bounded(in.digits(2, "offset hour"), 0, 23, "offset hour");
    if (!hours) return hours.failure();
    if (auto colon = in.one_of(":", "a ':'"); !colon) return colon.failure();
    auto minutes = bounded(in.digits(2, "offset minute"), 0, 59, "offset minute");
    if (!minutes) return minutes.failure();
    // "-05:00" becomes -300. With "Z" this block is skipped and the offset stays 0.
    time.offset_minutes = (hours.value() * 60 + minutes.value()) * (zone.value() == '-' ? -1 : 1);
  }
  if (!in.done()) return fail("unexpected trailing characters");
  return time;
}

// Uses the fields as written: 23:30 on 2025-03-07 at -05:00 prints 2025-03-07, although it is
// already the 8th in UTC.
std::string date_text(const DateTime& time) { return fmt::format("{:04}-{:02}-{:02}", time.year, time.month, time.day); }

}  // namespace vindle::update
