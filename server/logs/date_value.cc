#include "server/logs/date_value.h"

#include <cmath>
#include <ctime>

#include "platform/clock.h"

namespace tqx::logs {
namespace {

// Days before each month in a common year, and the whole year.
constexpr int kDaysBeforeMonth[13] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334, 365};

// Day 0 of the date scale, counted from 1 January of year 0.
constexpr int64_t kDayZero = 693959;

constexpr double kSecondsPerDay = 86400.0;
// The addend of the seconds count: half a second in days, added after the
// multiplication. It never changes a whole-second result and is part of the
// fixed arithmetic that clients see.
constexpr double kEpochAddend = 5.787037037037037e-6;

bool IsLeap(int64_t year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

// Days from 1 January of year 0 to 1 January of `year` (year >= 0); year 0
// itself is a leap year.
int64_t DaysBeforeYear(int64_t year) {
  if (year <= 0) return 0;
  const int64_t prior = year - 1;
  return year * 365 + prior / 4 - prior / 100 + prior / 400 + 1;
}

// A date before day 0 counts its fraction forward from the start of its day;
// this maps it onto a scale where every step is one day forward.
double Linear(double date) {
  if (date >= 0.0) return date;
  const double whole = std::ceil(date);
  return whole - (date - whole);
}

}  // namespace

DateValue DateValue::FromFields(int year, int month, int day, int hour, int minute, int second) {
  const DateValue invalid(0.0, DateStatus::kInvalid);
  if (year < 0 || year > 9999 || month < 1 || month > 12) return invalid;
  const bool leap = IsLeap(year);
  int month_length = kDaysBeforeMonth[month] - kDaysBeforeMonth[month - 1];
  if (leap && month == 2 && day == 29) month_length += 1;
  if (day < 1 || day > month_length || hour < 0 || hour > 23 || minute < 0 || minute > 59 ||
      second < 0 || second > 59) {
    return invalid;
  }

  int64_t day_number =
      int64_t{year} * 365 + year / 4 - year / 100 + year / 400 + kDaysBeforeMonth[month - 1] + day;
  if (leap && month <= 2) day_number -= 1;
  day_number -= kDayZero;

  const double time = static_cast<double>(hour * 3600 + minute * 60 + second) / kSecondsPerDay;
  const double whole = static_cast<double>(day_number);
  return DateValue(day_number >= 0 ? whole + time : whole - time, DateStatus::kValid);
}

DateValue DateValue::Now() {
  platform::LocalTime now;
  if (!platform::LocalNow(&now)) return DateValue(0.0, DateStatus::kInvalid);
  return FromFields(now.year, now.month, now.day, now.hour, now.minute, now.second);
}

DateSpan DateValue::Difference(const DateValue& a, const DateValue& b) {
  if (a.status_ == DateStatus::kNull || b.status_ == DateStatus::kNull) {
    return DateSpan{0.0, DateStatus::kNull};
  }
  if (a.status_ == DateStatus::kInvalid || b.status_ == DateStatus::kInvalid) {
    return DateSpan{0.0, DateStatus::kInvalid};
  }
  return DateSpan{Linear(a.date_) - Linear(b.date_), DateStatus::kValid};
}

std::optional<DateFields> DateValue::ToFields() const {
  // Written so that NaN fails the test too.
  if (status_ != DateStatus::kValid || !(date_ >= kMinDate && date_ <= kMaxDate)) {
    return std::nullopt;
  }
  const double rounded = date_ > 0.0 ? date_ + kHalfSecond : date_ - kHalfSecond;
  // Within the range both conversions below are exact and far from overflow.
  const int64_t absolute_day = static_cast<int64_t>(rounded) + kDayZero;
  const double magnitude = std::fabs(rounded);
  int64_t second_of_day =
      static_cast<int64_t>((magnitude - std::floor(magnitude)) * kSecondsPerDay);
  if (second_of_day > 86399) second_of_day = 86399;

  // The year is within one of its average length; settle it exactly.
  int64_t year = absolute_day * 400 / 146097;
  while (DaysBeforeYear(year + 1) <= absolute_day) ++year;
  while (year > 0 && DaysBeforeYear(year) > absolute_day) --year;
  const int64_t day_in_year = absolute_day - DaysBeforeYear(year);  // from 0
  const bool leap = IsLeap(year);

  int month = 1;
  while (month < 12) {
    const int64_t next = kDaysBeforeMonth[month] + ((leap && month >= 2) ? 1 : 0);
    if (day_in_year < next) break;
    ++month;
  }
  const int64_t month_start = kDaysBeforeMonth[month - 1] + ((leap && month > 2) ? 1 : 0);

  DateFields fields;
  fields.year = static_cast<int>(year);
  fields.month = month;
  fields.day = static_cast<int>(day_in_year - month_start + 1);
  fields.hour = static_cast<int>(second_of_day / 3600);
  fields.minute = static_cast<int>(second_of_day / 60 % 60);
  fields.second = static_cast<int>(second_of_day % 60);
  // Day 0 of the scale was a Saturday.
  fields.day_of_week = static_cast<int>((absolute_day - kDayZero + 6) % 7 + 7) % 7;
  fields.day_of_year = static_cast<int>(day_in_year + 1);
  return fields;
}

int32_t DateValue::ToEpochSeconds() const {
  const DateSpan span = Difference(*this, DateValue(kEpochDate));
  if (span.status != DateStatus::kValid) return 0;
  const double seconds = span.days * kSecondsPerDay + kEpochAddend;
  // 2^63: the first value that no 64-bit signed integer holds.
  constexpr double kLimit = 9223372036854775808.0;
  if (!(seconds > -kLimit && seconds < kLimit)) return 0;
  const int64_t whole = static_cast<int64_t>(seconds);
  return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(whole)));
}

std::string DateValue::Format(std::string_view pattern) const {
  const std::optional<DateFields> fields = ToFields();
  if (!fields) return {};
  std::tm tm{};
  tm.tm_year = fields->year - 1900;
  tm.tm_mon = fields->month - 1;
  tm.tm_mday = fields->day;
  tm.tm_hour = fields->hour;
  tm.tm_min = fields->minute;
  tm.tm_sec = fields->second;
  tm.tm_wday = fields->day_of_week;
  tm.tm_yday = fields->day_of_year - 1;
  tm.tm_isdst = -1;
  const std::string format(pattern);
  char buffer[128];
  const size_t length = std::strftime(buffer, sizeof buffer, format.c_str(), &tm);
  return std::string(buffer, length);
}

}  // namespace tqx::logs
