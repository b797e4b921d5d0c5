// [model_time]: the start and end of the simulated period.
#include <cstdint>

#include "application/defltuzr.h"

namespace {

bool IsLeapYear(std::int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// Years below 1000 count from 1900; months outside 1..12 are clamped.
void NormaliseYearAndMonth(ModelDate& date) {
  if (date.year <= 999) date.year += 1900;
  if (date.month < 1) date.month = 1;
  if (date.month > 12) date.month = 12;
}

void ClampDay(ModelDate& date, std::int64_t monthLength) {
  if (date.day < 1) date.day = 1;
  if (date.day > monthLength) date.day = monthLength;
}

}  // namespace

void defaultini::ReadModelTime() {
  ModelTimeSettings read;
  ModelDate& start = read.start;
  ModelDate& end = read.end;
  SeekSection("[model_time]", true);
  ReadParameterLine(controlFile, start.hour, "starting hour in ");
  ReadParameterLine(controlFile, start.day, "starting day in ");
  ReadParameterLine(controlFile, start.month, "starting month in ");
  ReadParameterLine(controlFile, start.year, "starting year in ");
  ReadParameterLine(controlFile, end.hour, "end hour in ");
  ReadParameterLine(controlFile, end.day, "and day in ");
  ReadParameterLine(controlFile, end.month, "end month in ");
  ReadParameterLine(controlFile, end.year, "end year in ");
  NormaliseYearAndMonth(start);
  NormaliseYearAndMonth(end);

  // The month table keeps the end year's February; each date is measured
  // with its own year's, so that 29 February of a leap start year stays.
  SetFebruaryDays(IsLeapYear(end.year) ? 29 : 28);
  ClampDay(end, daysPerMonth[end.month]);
  const int startFebruary = IsLeapYear(start.year) ? 29 : 28;
  ClampDay(start, start.month == 2 ? startFebruary : daysPerMonth[start.month]);
  modelTime_ = read;
}
