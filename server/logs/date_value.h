// DateValue: the server module's one time type.
//
// A moment is held as an automation date: a 64-bit float counting days from
// 30 December 1899, 00:00:00, whose whole part is the day and whose fraction is
// the time of day. Before that day the whole part is negative while the
// fraction still counts the time of day forward, so 29 December 1899, 06:00 is
// -1.25. Beside the date stands a status (valid, invalid or null).
//
// The arithmetic below is fixed: its results reach clients as the time fields
// and seconds of update packets and reach the log files as stamps, so it must
// not be "improved". Every operation takes any input without undefined
// behaviour: out-of-range fields make an invalid value, dates outside the
// calendar range give no fields, and NaN or infinite dates convert to nothing
// rather than overflow.
//
// Value type; owns nothing; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tqx::logs {

// Calendar fields of a date; the inverse of DateValue::FromFields.
struct DateFields {
  int year = 0;         // 100 to 9999
  int month = 0;        // 1 to 12
  int day = 0;          // 1 to 31
  int hour = 0;         // 0 to 23
  int minute = 0;       // 0 to 59
  int second = 0;       // 0 to 59
  int day_of_week = 0;  // 0 (Sunday) to 6
  int day_of_year = 0;  // 1 to 366

  bool operator==(const DateFields&) const = default;
};

enum class DateStatus { kValid, kInvalid, kNull };

// A span of days between two dates (DateValue::Difference).
struct DateSpan {
  double days = 0.0;  // 0 unless valid
  DateStatus status = DateStatus::kValid;
};

class DateValue {
 public:
  // The calendar range from which fields can be taken: 1 January 100 to
  // 31 December 9999, 00:00:00, both included.
  static constexpr double kMinDate = -657434.0;
  static constexpr double kMaxDate = 2958465.0;
  // 1 January 1970, 00:00:00.
  static constexpr double kEpochDate = 25569.0;
  // Half a second in days: moves a date to its nearest whole second.
  static constexpr double kHalfSecond = 1.0 / 172800.0;

  // 30 December 1899, 00:00:00, valid.
  DateValue() = default;
  explicit DateValue(double date, DateStatus status = DateStatus::kValid)
      : date_(date), status_(status) {}

  // The date of the given calendar fields. Valid only for year 0 to 9999,
  // month 1 to 12, a day that exists in that month, hour 0 to 23, minute and
  // second 0 to 59; anything else gives an invalid value holding 0.0.
  static DateValue FromFields(int year, int month, int day, int hour, int minute, int second);

  // The local wall-clock time to the whole second; invalid when the clock
  // cannot be read.
  static DateValue Now();

  // The span a - b in days. Null when either is null, else invalid when either
  // is invalid (the span is then 0). Dates before 30 December 1899 are made
  // linear first, so that -1.25 counts as -0.75 days.
  static DateSpan Difference(const DateValue& a, const DateValue& b);

  // The calendar fields, rounded to the nearest second; nothing when the value
  // is not valid or its date lies outside [kMinDate, kMaxDate] (NaN included).
  std::optional<DateFields> ToFields() const;

  // Seconds since 1 January 1970, 00:00:00 of the same clock, truncated
  // toward zero, as the low 32 bits of the 64-bit count. 0 for an invalid or
  // null value, and for a count that no 64-bit integer holds (NaN, infinity).
  int32_t ToEpochSeconds() const;

  // The fields formatted by strftime with `pattern`, at most 127 characters;
  // the empty text when there are no fields or the result does not fit.
  std::string Format(std::string_view pattern) const;

  double date() const { return date_; }
  DateStatus status() const { return status_; }
  bool valid() const { return status_ == DateStatus::kValid; }

 private:
  double date_ = 0.0;
  DateStatus status_ = DateStatus::kValid;
};

}  // namespace tqx::logs
