#pragma once
// The civil (Gregorian) calendar of the model's dates: month lengths, which
// dates exist, and the hours between two dates. An hour of 24 is the
// midnight that ends its day, as records stamped at the end of their step
// give it, so 1.1. 24 h and 2.1. 0 h are the same hour.

#include <cstdint>
#include <string>

#include "framework/model_types.h"

namespace calendar {

bool IsLeapYear(std::int64_t year);
// 0 for a month outside 1..12.
int DaysInMonth(std::int64_t year, std::int64_t month);
// A month of the year, a day of that month and an hour from 0 to 24.
bool IsCalendarDate(const ModelDate& date);
// Hours since 1 January of year 0, counted by the calendar (meant for
// calendar dates; any other date counts its days and hours on from the
// month's first day).
std::int64_t HoursOf(const ModelDate& date);
// The date of those hours; a midnight as hour 24 of the day before when
// midnightAs24.
ModelDate DateAt(std::int64_t hours, bool midnightAs24);
// Hour 24 of a calendar day as hour 0 of the next day (over a month's and a
// year's end); any other date as it is. Dates read from the user's files
// pass through it wherever they are compared, so that both forms of a
// midnight name the same step.
ModelDate MidnightAsHour0(const ModelDate& date);
// Whether a and b name the same hour, hour 24 of a day being hour 0 of the
// next.
bool SameHour(const ModelDate& a, const ModelDate& b);
// The hour a step ends in: the hour of its date plus min_to_int_end in whole
// hours (its minutes cut off). The announce lines count their interval in it.
std::int64_t StepEndHour(std::int64_t hour, double minToIntEndMinutes);
// Whether the step of a date (StepDate) with this hour is the last step of
// its day: the one rule by which every part of a run (the day's grids and
// sums, the vegetation's day, the degree days, the glaciers' evaluation, the
// tables' flush) ends a day. It ends in hour 24: a shift of 30 minutes ends
// the day with the step stamped 24, one of 60 with the step stamped 23.
bool EndsDay(std::int64_t hour, double minToIntEndMinutes);
// Whether the step stamped at a midnight is the last step of the day that
// midnight ends (EndsDay of hour 24): the step ends less than an hour after
// its stamp (min_to_int_end below 60 minutes).
bool MidnightEndsDay(double minToIntEndMinutes);
// The date of a step as every module takes it, whichever form of a midnight
// the clock's file writes: hour 24 of the day it ends where that step is the
// day's last (MidnightEndsDay), else hour 0 of the next day; any other date
// as it is.
ModelDate StepDate(const ModelDate& stamp, double minToIntEndMinutes);
// The DateKey of the date with a midnight as hour 0: the keys of the same
// hour are equal, and they grow with the dates.
std::int64_t Key(const ModelDate& date);
// "day.month.year hour h", as the log shows dates.
std::string Text(const ModelDate& date);

}  // namespace calendar
