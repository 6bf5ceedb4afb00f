/*
 * Checks Rfc3339DateTime::parse on accepted and refused texts: the fields it yields, the exact
 * reason it gives for a refusal, and its handling of cut-off input. The tests share no state; each
 * one goes from text to parse result.
 */
#include "core/update/rfc3339_date_time.h"

#include <gtest/gtest.h>

namespace pellvane::core::update {
namespace {

TEST(UpdateRfc3339, ReadsFieldsAndOffsets) {
  // Twelve fraction digits are more than nanoseconds can hold: the first nine become 123456789 and
  // the rest are dropped, while text() still returns the full input. The hour stays 16 as written,
  // not converted to UTC. The sign covers hours and minutes together, giving -510.
  auto t = Rfc3339DateTime::parse("1996-12-19T16:39:57.123456789123-08:30");
  ASSERT_TRUE(t.ok()) << t.error().message;
  EXPECT_EQ(t->year(), 1996);
  EXPECT_EQ(t->month(), 12);
  EXPECT_EQ(t->day(), 19);
  EXPECT_EQ(t->hour(), 16);
  EXPECT_EQ(t->minute(), 39);
  EXPECT_EQ(t->second(), 57);
  EXPECT_EQ(t->nanosecond(), 123456789u);
  EXPECT_EQ(t->offsetMinutes(), -(8 * 60 + 30));
  EXPECT_EQ(t->text(), "1996-12-19T16:39:57.123456789123-08:30");

  // Lower-case t and z are allowed. A short fraction is scaled up to nine digits, so .5 becomes
  // 500000000.
  auto z = Rfc3339DateTime::parse("2024-02-29t00:00:00.5z");
  ASSERT_TRUE(z.ok()) << z.error().message;
  EXPECT_EQ(z->nanosecond(), 500000000u);
  EXPECT_EQ(z->offsetMinutes(), 0);
}

TEST(UpdateRfc3339, AcceptsValidForms) {
  // The leap second is judged in UTC: 15:59:60 at -08:00 is 23:59:60 UTC and passes. The year 2000
  // has a 29 February because it is divisible by 400.
  for (const char* text : {"1985-04-12T23:20:50.52Z", "1990-12-31T23:59:60Z", "1990-12-31T15:59:60-08:00",
                           "2000-02-29T12:00:00+14:00", "0001-01-01T00:00:00Z", "2023-06-30T23:59:59-00:00"}) {
    const auto t = Rfc3339DateTime::parse(text);
    EXPECT_TRUE(t.ok()) << text << ": " << (t.ok() ? "" : t.error().message);
  }
}

TEST(UpdateRfc3339, RefusesWithAReason) {
  struct Case {
    const char* text;
    const char* reason;
  };
  // 1900 is divisible by 100 but not by 400, so it has no 29 February. Second 60 passes the range
  // check, yet at 12:00 it is refused by the separate leap second rule. An offset of +24:00 is
  // well formed but too large, so its reason differs from that of +0100, which lacks the colon.
  const Case cases[] = {
      {"", "the text is empty"},
      {"2023-06-30", "the time of day is missing"},
      {"2023-06-30 12:00:00Z", "expected 'T' between the date and the time"},
      {"2023-06-30T12:00:00", "the offset from UTC is missing"},
      {"2023-13-01T00:00:00Z", "the month must be 01 to 12"},
      {"2023-00-01T00:00:00Z", "the month must be 01 to 12"},
      {"2023-02-29T00:00:00Z", "the day is out of range for the month"},
      {"1900-02-29T00:00:00Z", "the day is out of range for the month"},
      {"2023-04-31T00:00:00Z", "the day is out of range for the month"},
      {"2023-06-30T24:00:00Z", "the hour must be 00 to 23"},
      {"2023-06-30T12:60:00Z", "the minutes must be 00 to 59"},
      {"2023-06-30T12:00:61Z", "the seconds must be 00 to 60"},
      {"2023-06-30T12:00:60Z", "a leap second is only valid at 23:59:60 UTC"},
      {"2023-06-30T12:00:00.Z", "expected digits after the decimal point"},
      {"2023-06-30T12:00:00+0100", "expected the offset as +hh:mm or -hh:mm"},
      {"2023-06-30T12:00:00+24:00", "the offset from UTC is out of range"},
      {"2023-06-30T12:00:00Zjunk", "unexpected text after the offset"},
      {"23-06-30T12:00:00Z", "expected a four-digit year at the start"},
      {"2023/06/30T12:00:00Z", "expected '-' after the year"},
      {"2023-6-30T12:00:00Z", "expected a two-digit month"},
      {"2023-06-30T1:00:00Z", "expected a two-digit hour"},
      {"2023-06-30T12:00:00X", "expected 'Z' or an offset after the time"},
      {"next tuesday", "expected a four-digit year at the start"},
  };
  for (const auto& c : cases) {
    const auto t = Rfc3339DateTime::parse(c.text);
    ASSERT_FALSE(t.ok()) << "accepted \"" << c.text << "\"";
    EXPECT_EQ(t.error().message, c.reason) << c.text;
  }
}

TEST(UpdateRfc3339, TruncatedTextsNeverCrash) {
  // Has both a fraction and a numeric offset, so the cuts pass through each part of the grammar.
  // Even the cut after .789 must fail, since a time without an offset is incomplete.
  const std::string full = "2023-06-30T12:34:56.789+05:30";
  for (std::size_t n = 0; n < full.size(); ++n) {
    EXPECT_FALSE(Rfc3339DateTime::parse(full.substr(0, n)).ok()) << full.substr(0, n);
  }
  // Shows that the refusals above come from the cutting and not from the text itself.
  EXPECT_TRUE(Rfc3339DateTime::parse(full).ok());
}

}  // namespace
}  // namespace pellvane::core::update
