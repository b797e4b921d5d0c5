// [model_time]: the start and end of the simulated period.
#include <cstdint>

#include "application/defltuzr.h"
#include "framework/calendar.h"
#include "framework/control_file_place.h"
#include "framework/diagnostics_log.h"
#include "framework/fatal_error.h"
#include "framework/value_check.h"

namespace {

// Hours 0 to 24: records stamped at the end of their step give midnight as
// hour 24 of the day it ends.
constexpr ValueCheck kHour = ValueCheck::Between(0, 24).Expecting("an hour from 0 to 24");
// Years whose dates the model's date keys hold; a far end year runs to the
// end of the data.
constexpr ValueCheck kYear = ValueCheck::Between(0, 999999).Expecting(
    "a year from 0 to 999999 (years up to 999 count from 1900)");

// Years up to 999 count from 1900; months outside 1..12 are clamped.
void NormaliseYearAndMonth(ModelDate& date) {
  if (date.year <= 999) date.year += 1900;
  if (date.month < 1) date.month = 1;
  if (date.month > 12) date.month = 12;
}

void ClampDay(ModelDate& date, std::int64_t monthLength) {
  if (date.day < 1) date.day = 1;
  if (date.day > monthLength) date.day = monthLength;
}

// Where the hour and the year of a date were read.
struct DateLines {
  ControlFileLine hour, year;
};

// Hour and year are refused outside their ranges; month and day are taken
// into the calendar, which the log says.
void CheckHourAndYear(DiagnosticsLog& log, const ModelDate& date, const DateLines& lines,
                      const char* hourKey, const char* yearKey) {
  RequireValue(
      log, static_cast<double>(date.hour), kHour,
      [&] { return ControlFileValuePlace(lines.hour, "[model_time]"); }, hourKey);
  RequireValue(
      log, static_cast<double>(date.year), kYear,
      [&] { return ControlFileValuePlace(lines.year, "[model_time]"); }, yearKey);
}

void ReportTaken(DiagnosticsLog& log, const char* which, const ModelDate& given,
                 const ModelDate& taken) {
  if (calendar::SameHour(given, taken)) return;
  log << "WARNING: [model_time]: the " << which << " date " << calendar::Text(given)
      << " is taken as " << calendar::Text(taken)
      << " (a year up to 999 counts from 1900, a month outside 1 to 12 and a day outside its "
         "month become the nearest one)"
      << "[end-entry]";
}

}  // namespace

void defaultini::ReadModelTime() {
  ModelTimeSettings read;
  ModelDate& start = read.start;
  ModelDate& end = read.end;
  SeekSection("[model_time]", true);
  DateLines startLines, endLines;
  const auto here = [&] {
    return ControlFileLine{controlFile.Path(), ValueLineOf(controlFile, controlFile.Tell()),
                           controlFile.WordOfLine(controlFile.Tell())};
  };
  startLines.hour = here();
  ReadParameterLine(controlFile, start.hour, "starting hour in ");
  ReadParameterLine(controlFile, start.day, "starting day in ");
  ReadParameterLine(controlFile, start.month, "starting month in ");
  startLines.year = here();
  ReadParameterLine(controlFile, start.year, "starting year in ");
  endLines.hour = here();
  ReadParameterLine(controlFile, end.hour, "end hour in ");
  ReadParameterLine(controlFile, end.day, "and day in ");
  ReadParameterLine(controlFile, end.month, "end month in ");
  endLines.year = here();
  ReadParameterLine(controlFile, end.year, "end year in ");
  CheckHourAndYear(*log, start, startLines, "starting hour in ", "starting year in ");
  CheckHourAndYear(*log, end, endLines, "end hour in ", "end year in ");
  const ModelTimeSettings given = read;
  NormaliseYearAndMonth(start);
  NormaliseYearAndMonth(end);

  // The month table keeps the end year's February; each date is measured
  // with its own year's, so that 29 February of a leap start year stays.
  SetFebruaryDays(calendar::DaysInMonth(end.year, 2));
  ClampDay(end, calendar::DaysInMonth(end.year, end.month));
  ClampDay(start, calendar::DaysInMonth(start.year, start.month));
  // A start at hour 24 is the midnight that ends its day: the run starts
  // with hour 0 of the next day, whatever the data call that hour. The end
  // keeps its form: it is only ever compared, and the comparisons take both.
  start = calendar::MidnightAsHour0(start);
  ReportTaken(*log, "start", given.start, start);
  ReportTaken(*log, "end", given.end, end);
  // A start after the end would still run the start's step.
  if (calendar::HoursOf(start) > calendar::HoursOf(end))
    Fatal(*log, error_code::kControlFile, "error in control file, [model_time]: the start ",
          calendar::Text(start), " lies after the end ", calendar::Text(end));
  modelTime_ = read;
}
