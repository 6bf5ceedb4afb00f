#pragma once
// A strict RFC 3339 date-time ("1985-04-12T23:20:50.52Z",
// "1996-12-19T16:39:57-08:00"). "T" and "Z" may be lower case as the grammar
// allows; a space instead of "T", a missing offset and out-of-range fields are
// refused. A leap second (:60) is accepted only at 23:59 UTC.

#include <cstdint>
#include <string>
#include <string_view>

#include "core/util/result.h"

namespace pellvane::core::update {

class Rfc3339DateTime {
 public:
  // On failure the message is the reason alone, e.g. "the month must be 01 to 12".
  [[nodiscard]] static Result<Rfc3339DateTime> parse(std::string_view text);

  [[nodiscard]] int year() const noexcept { return year_; }
  [[nodiscard]] int month() const noexcept { return month_; }
  [[nodiscard]] int day() const noexcept { return day_; }
  [[nodiscard]] int hour() const noexcept { return hour_; }
  [[nodiscard]] int minute() const noexcept { return minute_; }
  [[nodiscard]] int second() const noexcept { return second_; }
  // Fraction of a second in nanoseconds; digits beyond the ninth are dropped.
  [[nodiscard]] std::uint32_t nanosecond() const noexcept { return nanosecond_; }
  // Offset from UTC in minutes (east positive); "-00:00" reads as 0.
  [[nodiscard]] int offsetMinutes() const noexcept { return offsetMinutes_; }
  // The text as it was parsed.
  [[nodiscard]] const std::string& text() const noexcept { return text_; }

 private:
  int year_ = 0;
  int month_ = 0;
  int day_ = 0;
  int hour_ = 0;
  int minute_ = 0;
  int second_ = 0;
  std::uint32_t nanosecond_ = 0;
  int offsetMinutes_ = 0;
  std::string text_;
};

}  // namespace pellvane::core::update
