/*
 * Parses an RFC 3339 date-time by position: the date fills characters 0 to 9 and the time 11 to
 * 18, while the fraction and offset after them are walked with `pos`. The first fault found ends
 * the parse with its reason. The fields keep the local time as written; UTC is worked out only to
 * test a leap second.
 */
#include "core/update/rfc3339_date_time.h"

namespace pellvane::core::update {
namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

Error reason(std::string text) { return makeError(ErrorCode::Format, std::move(text)); }

// Reads exactly `count` digits at `pos`.
bool readDigits(std::string_view s, std::size_t pos, std::size_t count, int& out) {
  if (pos + count > s.size()) return false;
  int value = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const char c = s[pos + i];
    if (!isDigit(c)) return false;
    value = value * 10 + (c - '0');
  }
  // Assigned only once all the digits are read, so a failure leaves `out` unchanged.
  out = value;
  return true;
}

// 2024 and 2000 are leap years; 1900 is not, being divisible by 100 but not by 400.
bool isLeapYear(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// `m` must be 1 to 12, since it indexes the table; parse therefore checks the month before the
// day.
int daysInMonth(int y, int m) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && isLeapYear(y) ? 29 : kDays[m - 1];
}

bool expect(std::string_view s, std::size_t pos, char c) { return pos < s.size() && s[pos] == c; }

}  // namespace

Result<Rfc3339DateTime> Rfc3339DateTime::parse(std::string_view s) {
  Rfc3339DateTime t;
  if (s.empty()) return reason("the text is empty");
  if (!readDigits(s, 0, 4, t.year_)) return reason("expected a four-digit year at the start");
  if (!expect(s, 4, '-')) return reason("expected '-' after the year");
  if (!readDigits(s, 5, 2, t.month_)) return reason("expected a two-digit month");
  if (!expect(s, 7, '-')) return reason("expected '-' after the month");
  if (!readDigits(s, 8, 2, t.day_)) return reason("expected a two-digit day");
  if (t.month_ < 1 || t.month_ > 12) return reason("the month must be 01 to 12");
  if (t.day_ < 1 || t.day_ > daysInMonth(t.year_, t.month_)) {
    return reason("the day is out of range for the month");
  }
  // The reads above prove that at least 10 characters exist, so after this test s[10] is in range.
  if (s.size() == 10) return reason("the time of day is missing");
  if (s[10] != 'T' && s[10] != 't') return reason("expected 'T' between the date and the time");
  if (!readDigits(s, 11, 2, t.hour_)) return reason("expected a two-digit hour");
  if (!expect(s, 13, ':')) return reason("expected ':' after the hour");
  if (!readDigits(s, 14, 2, t.minute_)) return reason("expected two-digit minutes");
  if (!expect(s, 16, ':')) return reason("expected ':' after the minutes");
  if (!readDigits(s, 17, 2, t.second_)) return reason("expected two-digit seconds");
  if (t.hour_ > 23) return reason("the hour must be 00 to 23");
  if (t.minute_ > 59) return reason("the minutes must be 00 to 59");
  // 60 is let through for now, because a leap second can be judged only once the offset is known.
  if (t.second_ > 60) return reason("the seconds must be 00 to 60");

  std::size_t pos = 19;
  if (expect(s, pos, '.')) {
    ++pos;
    const std::size_t first = pos;
    std::uint32_t nanos = 0;
    while (pos < s.size() && isDigit(s[pos])) {
      // Stopping at nine digits keeps the value below 1,000,000,000, which fits in 32 bits;
      // further digits are only stepped over.
      if (pos - first < 9) nanos = nanos * 10 + static_cast<std::uint32_t>(s[pos] - '0');
      ++pos;
    }
    if (pos == first) return reason("expected digits after the decimal point");
    // Scales a short fraction up to nanoseconds: ".52" has read 52 after two digits, and seven
    // more factors of ten make 520000000.
    for (std::size_t n = pos - first; n < 9; ++n) nanos *= 10;
    t.nanosecond_ = nanos;
  }

  if (pos >= s.size()) return reason("the offset from UTC is missing");
  if (s[pos] == 'Z' || s[pos] == 'z') {
    t.offsetMinutes_ = 0;
    ++pos;
  } else if (s[pos] == '+' || s[pos] == '-') {
    const int sign = s[pos] == '-' ? -1 : 1;
    int oh = 0;
    int om = 0;
    if (!readDigits(s, pos + 1, 2, oh) || !expect(s, pos + 3, ':') || !readDigits(s, pos + 4, 2, om)) {
      return reason("expected the offset as +hh:mm or -hh:mm");
    }
    if (oh > 23 || om > 59) return reason("the offset from UTC is out of range");
    // The sign applies to hours and minutes together: "-08:30" gives -(8 * 60 + 30) = -510.
    t.offsetMinutes_ = sign * (oh * 60 + om);
    pos += 6;
  } else {
    return reason("expected 'Z' or an offset after the time");
  }
  if (pos != s.size()) return reason("unexpected text after the offset");

  if (t.second_ == 60) {
    // A leap second is only ever inserted at the end of a UTC day.
    int utcMinutes = (t.hour_ * 60 + t.minute_ - t.offsetMinutes_) % (24 * 60);
    // `%` keeps the sign of the dividend, so an eastern offset can give a negative value:
    // 00:59:60+01:00 yields 59 - 60 = -1, which wraps to 1439, that is 23:59, and is accepted.
    if (utcMinutes < 0) utcMinutes += 24 * 60;
    if (utcMinutes != 23 * 60 + 59) return reason("a leap second is only valid at 23:59:60 UTC");
  }
  t.text_ = std::string(s);
  return t;
}

}  // namespace pellvane::core::update
