/*
 * Converts dates to a running count of hours and back, so that carries over midnights, months and
 * years come from plain arithmetic. HoursOf and DateAt go through DaysOf and DateOfDays, which
 * count years from March so that a leap day falls last. MidnightAsHour0 and StepDate build on that
 * pair and return a date that does not exist unchanged.
 */
#include "framework/calendar.h"

namespace calendar {

namespace {

constexpr std::int64_t kDayHours = 24;
constexpr double kHourMinutes = 60;

// Days from 1 March of year 0 on, by eras of 400 years, which hold the same
// number of days each; the civil date from it and back.
constexpr std::int64_t kEraDays = 146097;
constexpr std::int64_t kEraYears = 400;

// Rounds down for a positive b, where C++ division cuts toward zero: hour -1 by 24 gives 0,
// corrected to -1, which leaves hour 23 of the day before.
std::int64_t FloorDivide(std::int64_t a, std::int64_t b) {
  const std::int64_t q = a / b;
  return q * b > a ? q - 1 : q;
}

std::int64_t DaysOf(std::int64_t year, std::int64_t month, std::int64_t day) {
  const std::int64_t y = month <= 2 ? year - 1 : year;
  const std::int64_t era = FloorDivide(y, kEraYears);
  const std::int64_t yearOfEra = y - era * kEraYears;
  const std::int64_t marchMonth = month > 2 ? month - 3 : month + 9;
  // Days before the month, with March as month 0: April (1) gives 155 / 5 = 31, May (2) gives 308
  // / 5 = 61.
  const std::int64_t dayOfYear = (153 * marchMonth + 2) / 5 + day - 1;
  const std::int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * kEraDays + dayOfEra;
}

ModelDate DateOfDays(std::int64_t days) {
  const std::int64_t era = FloorDivide(days, kEraDays);
  const std::int64_t dayOfEra = days - era * kEraDays;
  // Takes out the leap days before dividing, or a leap year's last day would open the next year:
  // day 1460 becomes 1459, which is year 3, not 4.
  const std::int64_t yearOfEra =
      (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const std::int64_t marchMonth = (5 * dayOfYear + 2) / 153;
  ModelDate date;
  date.day = dayOfYear - (153 * marchMonth + 2) / 5 + 1;
  date.month = marchMonth < 10 ? marchMonth + 3 : marchMonth - 9;
  // January and February close the March-based year, so their civil year is one higher.
  date.year = yearOfEra + era * kEraYears + (date.month <= 2 ? 1 : 0);
  date.hour = 0;
  return date;
}

}  // namespace

bool IsLeapYear(std::int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int DaysInMonth(std::int64_t year, std::int64_t month) {
  constexpr int kDays[13] = {0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12) return 0;
  if (month == 2 && IsLeapYear(year)) return 29;
  return kDays[month];
}

// DaysInMonth gives 0 for a month outside 1 to 12, so no day passes there.
bool IsCalendarDate(const ModelDate& date) {
  return date.day >= 1 && date.day <= DaysInMonth(date.year, date.month) && date.hour >= 0 &&
         date.hour <= kDayHours;
}

std::int64_t HoursOf(const ModelDate& date) {
  return DaysOf(date.year, date.month, date.day) * kDayHours + date.hour;
}

ModelDate DateAt(std::int64_t hours, bool midnightAs24) {
  std::int64_t days = FloorDivide(hours, kDayHours);
  std::int64_t hour = hours - days * kDayHours;
  if (midnightAs24 && hour == 0) {
    --days;
    hour = kDayHours;
  }
  ModelDate date = DateOfDays(days);
  date.hour = hour;
  return date;
}

ModelDate MidnightAsHour0(const ModelDate& date) {
  if (date.hour != kDayHours || !IsCalendarDate(date)) return date;
  return DateAt(HoursOf(date), false);
}

bool SameHour(const ModelDate& a, const ModelDate& b) {
  const ModelDate x = MidnightAsHour0(a), y = MidnightAsHour0(b);
  return x.year == y.year && x.month == y.month && x.day == y.day && x.hour == y.hour;
}

std::int64_t StepEndHour(std::int64_t hour, double minToIntEndMinutes) {
  return hour + static_cast<std::int64_t>(minToIntEndMinutes / kHourMinutes);
}

bool EndsDay(std::int64_t hour, double minToIntEndMinutes) {
  return StepEndHour(hour, minToIntEndMinutes) == kDayHours;
}

bool MidnightEndsDay(double minToIntEndMinutes) { return EndsDay(kDayHours, minToIntEndMinutes); }

ModelDate StepDate(const ModelDate& stamp, double minToIntEndMinutes) {
  if ((stamp.hour != 0 && stamp.hour != kDayHours) || !IsCalendarDate(stamp)) return stamp;
  // 31.12. 24 h with 60 minutes ends in hour 25, so it becomes 1.1. 0 h; with 30 minutes it stays
  // hour 24.
  return DateAt(HoursOf(stamp), MidnightEndsDay(minToIntEndMinutes));
}

std::int64_t Key(const ModelDate& date) { return DateKey(MidnightAsHour0(date)); }

std::string Text(const ModelDate& date) {
  return std::to_string(date.day) + "." + std::to_string(date.month) + "." +
         std::to_string(date.year) + " " + std::to_string(date.hour) + " h";
}

}  // namespace calendar
