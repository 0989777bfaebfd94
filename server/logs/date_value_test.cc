/*
 * Tests DateValue, a moment held as a day count with 0 at 1899-12-30 00:00 and the time of day as
 * its fraction, plus a status of valid, invalid or null. A table checks FromFields, ToFields and
 * ToEpochSeconds at fixed points and at every field bound. Further tests cover rounding to the
 * nearest second, non-finite and out-of-range day counts, and the 32-bit truncation of epoch
 * seconds. They also cover Difference across day zero, Format and Now, and a random round trip
 * checked against the civil calendar of std::chrono.
 */
#include "server/logs/date_value.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cmath>
#include <limits>
#include <random>

namespace tqx::logs {
namespace {

// One table row; for invalid rows, date and epoch are never compared and are written as 0.
struct FieldCase {
  int year, month, day, hour, minute, second;
  bool valid;
  double date;    // checked when valid
  int32_t epoch;  // checked when valid and the count fits in 32 bits
};

// Fixed points of the date scale and of the seconds count, the leap rules and
// every field bound, in both directions.
TEST(DateValueTest, FromFieldsToFieldsAndEpochSecondsTable) {
  const FieldCase cases[] = {
      {1899, 12, 30, 0, 0, 0, true, 0.0, 0},
      {1899, 12, 29, 6, 0, 0, true, -1.25, 0},
      {1970, 1, 1, 0, 0, 0, true, 25569.0, 0},
      {1970, 1, 1, 0, 0, 1, true, 25569.0 + 1.0 / 86400, 1},
      {2001, 5, 9, 14, 3, 22, true, 37020.0 + 50602.0 / 86400, 989417002},
      // Before 1970 the truncation toward zero takes a second off.
      {1969, 12, 31, 23, 59, 59, true, 25568.0 + 86399.0 / 86400, 0},
      {1969, 12, 31, 23, 59, 58, true, 25568.0 + 86398.0 / 86400, -1},
      {2000, 2, 29, 0, 0, 0, true, 36585.0, 951782400},
      {100, 1, 1, 0, 0, 0, true, -657434.0, 0},
      {9999, 12, 31, 0, 0, 0, true, 2958465.0, 0},
      {1900, 2, 29, 0, 0, 0, false, 0, 0},
      {2001, 2, 29, 0, 0, 0, false, 0, 0},
      {2001, 4, 31, 0, 0, 0, false, 0, 0},
      {2001, 1, 0, 0, 0, 0, false, 0, 0},
      {2001, 0, 1, 0, 0, 0, false, 0, 0},
      {2001, 13, 1, 0, 0, 0, false, 0, 0},
      {2001, 1, 1, 24, 0, 0, false, 0, 0},
      {2001, 1, 1, 0, 60, 0, false, 0, 0},
      {2001, 1, 1, 0, 0, 60, false, 0, 0},
      {2001, 1, 1, -1, 0, 0, false, 0, 0},
      {10000, 1, 1, 0, 0, 0, false, 0, 0},
      {-1, 1, 1, 0, 0, 0, false, 0, 0},
      // Fields are never wrapped: 67506 is not taken for 1970.
      {67506, 1, 1, 0, 0, 0, false, 0, 0},
      {1970, 1, 1, 65536, 0, 0, false, 0, 0},
      {1970, 65537, 1, 0, 0, 0, false, 0, 0},
  };
  for (const FieldCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.year << "-" << c.month << "-" << c.day << " " << c.hour
                                      << ":" << c.minute << ":" << c.second);
    const DateValue value =
        DateValue::FromFields(c.year, c.month, c.day, c.hour, c.minute, c.second);
    if (!c.valid) {
      EXPECT_EQ(value.status(), DateStatus::kInvalid);
      EXPECT_FALSE(value.ToFields().has_value());
      // An invalid value gives no fields and 0 epoch seconds rather than any computed count.
      EXPECT_EQ(value.ToEpochSeconds(), 0);
      continue;
    }
    ASSERT_EQ(value.status(), DateStatus::kValid);
    EXPECT_NEAR(value.date(), c.date, 1e-9);
    // Epoch seconds are compared only for years 1901 to 2037, where the count fits 32 bits; the 0
    // in rows such as year 100 is never checked.
    if (c.year >= 1901 && c.year <= 2037) {
      EXPECT_EQ(value.ToEpochSeconds(), c.epoch);
    }
    const std::optional<DateFields> fields = value.ToFields();
    ASSERT_TRUE(fields.has_value());
    EXPECT_EQ(fields->year, c.year);
    EXPECT_EQ(fields->month, c.month);
    EXPECT_EQ(fields->day, c.day);
    EXPECT_EQ(fields->hour, c.hour);
    EXPECT_EQ(fields->minute, c.minute);
    EXPECT_EQ(fields->second, c.second);
  }
}

TEST(DateValueTest, ToFieldsRangeRoundingAndNonFiniteDates) {
  // Half a day beyond the table's extreme day numbers, 2958465 and -657434, no fields come out. A
  // null status blocks conversion even for an in-range day.
  EXPECT_FALSE(DateValue(2958465.5).ToFields().has_value());
  EXPECT_FALSE(DateValue(-657434.5).ToFields().has_value());
  EXPECT_FALSE(DateValue(1.0, DateStatus::kNull).ToFields().has_value());

  // A moment 0.4 s before a whole second reads as that second; 0.6 s before
  // reads as the second before it. The same holds before day 0.
  const double base = DateValue::FromFields(2001, 5, 9, 14, 3, 22).date();
  EXPECT_EQ(DateValue(base - 0.4 / 86400).ToFields()->second, 22);
  EXPECT_EQ(DateValue(base - 0.6 / 86400).ToFields()->second, 21);
  // Before day zero the fraction still counts forward from the whole day. Taking 0.4 s off -1.25
  // gives 06:00:00.4, which rounds back to 06:00:00.
  const std::optional<DateFields> before = DateValue(-1.25 - 0.4 / 86400).ToFields();
  EXPECT_EQ(before->hour * 3600 + before->minute * 60 + before->second, 6 * 3600);
  // The last half second of a day rounds into the next day.
  const std::optional<DateFields> midnight =
      DateValue(base + (86400 - 50602 - 0.4) / 86400).ToFields();
  // base is 14:03:22, which is 50602 s into day 37020; adding 86400 - 50602 - 0.4 s lands 0.4 s
  // before midnight, which rounds to 10 May 00:00:00.
  EXPECT_EQ((std::array{midnight->day, midnight->hour, midnight->second}), (std::array{10, 0, 0}));

  const double odd[] = {std::numeric_limits<double>::quiet_NaN(),
                        std::numeric_limits<double>::infinity(),
                        -std::numeric_limits<double>::infinity(), 1e300, -1e300};
  // NaN, the infinities and day counts far outside the calendar give no fields, 0 epoch seconds
  // and an empty formatted string.
  for (double date : odd) {
    SCOPED_TRACE(date);
    EXPECT_FALSE(DateValue(date).ToFields().has_value());
    EXPECT_EQ(DateValue(date).ToEpochSeconds(), 0);
    EXPECT_EQ(DateValue(date).Format("%Y"), "");
  }
}

TEST(DateValueTest, EpochSecondsKeepLowBitsOfWideCounts) {
  // 9999-12-31 is 253402214400 s after 1970; its low 32 bits as signed.
  EXPECT_EQ(DateValue(2958465.0).ToEpochSeconds(),
            static_cast<int32_t>(static_cast<uint32_t>(253402214400LL)));
  // 1e9 lies far past the calendar yet still yields a count; the expectation recomputes it through
  // a 64-bit integer and keeps the low 32 bits.
  EXPECT_EQ(DateValue(1e9).ToEpochSeconds(),
            static_cast<int32_t>(static_cast<uint32_t>(
                static_cast<int64_t>((1e9 - 25569.0) * 86400.0 + 5.787037037037037e-6))));
}

TEST(DateValueTest, DifferenceLinearisesDatesBeforeDayZero) {
  // -1.25 is 1899-12-29 06:00, which on a straight line is -0.75, so the span from it to day 0 is
  // 0.75 days, not 1.25.
  const DateSpan span = DateValue::Difference(DateValue(0.0), DateValue(-1.25));
  EXPECT_EQ(span.status, DateStatus::kValid);
  EXPECT_DOUBLE_EQ(span.days, 0.75);
  EXPECT_DOUBLE_EQ(DateValue::Difference(DateValue(25570.5), DateValue(25569.0)).days, 1.5);

  const DateValue null(3.0, DateStatus::kNull);
  const DateValue invalid(3.0, DateStatus::kInvalid);
  // With both sides bad, null outranks invalid; otherwise one invalid side makes the span invalid
  // with 0 days.
  EXPECT_EQ(DateValue::Difference(null, invalid).status, DateStatus::kNull);
  EXPECT_EQ(DateValue::Difference(DateValue(1.0), invalid).status, DateStatus::kInvalid);
  EXPECT_EQ(DateValue::Difference(invalid, DateValue(1.0)).days, 0.0);
}

TEST(DateValueTest, FormatUsesAllCalendarFields) {
  const DateValue value = DateValue::FromFields(2001, 5, 9, 14, 3, 22);
  EXPECT_EQ(value.Format("%d/%m/%Y - %H:%M:%S "), "09/05/2001 - 14:03:22 ");
  EXPECT_EQ(value.Format("%d%m%Y %H%M%S "), "09052001 140322 ");
  // 9 May 2001 is a Wednesday and day 31+28+31+30+9 = 129 of its year.
  EXPECT_EQ(value.Format("%a %j"), "Wed 129");
  // An invalid value formats to an empty string.
  EXPECT_EQ(DateValue::FromFields(2001, 13, 1, 0, 0, 0).Format("%Y"), "");
  // More than fits into the 128-character buffer.
  EXPECT_EQ(value.Format(std::string(200, 'x')), "");
}

TEST(DateValueTest, NowIsValidAndWhole) {
  const DateValue now = DateValue::Now();
  ASSERT_TRUE(now.valid());
  EXPECT_GT(now.date(), DateValue::FromFields(2020, 1, 1, 0, 0, 0).date());
  const double seconds = now.date() * 86400.0;
  // Now carries whole seconds only, so the day count times 86400 lies within a millisecond of an
  // integer.
  EXPECT_NEAR(seconds, std::round(seconds), 1e-3);
}

// Every valid moment converts to fields and back unchanged, and its day number
// agrees with the civil calendar of the standard library.
TEST(DateValueTest, RoundTripOverRandomValidDates) {
  // A fixed seed makes a failing draw repeat on every run.
  std::mt19937 random(20010509);
  std::uniform_int_distribution<int> year(100, 9999), month(1, 12), day(1, 31), hour(0, 23),
      minute(0, 59);
  int checked = 0;
  // Only calendar-valid draws are counted, but every draw, including days such as 31 April, checks
  // that FromFields rejects exactly what std::chrono rejects.
  while (checked < 200000) {
    const int y = year(random), mo = month(random), d = day(random), h = hour(random),
              mi = minute(random), s = minute(random);
    const std::chrono::year_month_day civil{std::chrono::year(y), std::chrono::month(mo),
                                            std::chrono::day(d)};
    const DateValue value = DateValue::FromFields(y, mo, d, h, mi, s);
    ASSERT_EQ(value.valid(), civil.ok()) << y << "-" << mo << "-" << d;
    if (!civil.ok()) continue;
    ++checked;
    const std::optional<DateFields> fields = value.ToFields();
    ASSERT_TRUE(fields.has_value());
    ASSERT_EQ((std::array{fields->year, fields->month, fields->day, fields->hour, fields->minute,
                          fields->second}),
              (std::array{y, mo, d, h, mi, s}));
    const std::chrono::sys_days days{civil};
    // Days since 1970 plus 25569, the table's day number for 1970-01-01, give the whole-day part.
    // trunc works before day zero too, since there the integer part still names the day, as -1
    // does for 1899-12-29 in -1.25.
    ASSERT_EQ(std::trunc(value.date()), days.time_since_epoch().count() + 25569.0);
    // c_encoding numbers Sunday as 0, and day_of_week must match it.
    ASSERT_EQ(fields->day_of_week, std::chrono::weekday(days).c_encoding());
    const std::chrono::sys_days new_year{std::chrono::year(y) / 1 / 1};
    // day_of_year counts from 1 on 1 January.
    ASSERT_EQ(fields->day_of_year, (days - new_year).count() + 1);
  }
}

}  // namespace
}  // namespace tqx::logs
