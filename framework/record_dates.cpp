/*
 * Keeps a position in the record series as an hour stamp plus the minutes passed since that hour
 * began, and holds each new date against it. Follow or ExpectAgain sets the position; Take
 * compares a date with NextHours, raises the fatal error on a mismatch and otherwise moves the
 * position on by one step.
 */
#include "framework/record_dates.h"

#include "framework/calendar.h"
#include "framework/fatal_error.h"

namespace {

constexpr int kHourMinutes = 60;

}  // namespace

void RecordDates::Follow(const ModelDate& start) {
  last_ = start;
  known_ = true;
  again_ = false;
  hourHours_ = calendar::HoursOf(start);
  minutesInHour_ = 0;
}

std::int64_t RecordDates::NextHours() const {
  if (again_) return calendar::HoursOf(last_);
  // With 30-minute steps from hour 5, minute 0 gives 30 / 60 = 0, so hour 5 comes again; minute 30
  // gives 60 / 60 = 1, so hour 6 is next.
  return hourHours_ + (minutesInHour_ + stepMinutes_) / kHourMinutes;
}

void RecordDates::ExpectAgain(const ModelDate& start) {
  Follow(start);
  again_ = true;
}

std::string RecordDates::Expected() const {
  if (!known_ || stepMinutes_ <= 0) return "a calendar date";
  // Midnight in the form the file uses.
  const bool midnightAs24 = last_.hour == 24 || (stampAtStepEnd_ && last_.hour != 0);
  return calendar::Text(calendar::DateAt(NextHours(), midnightAs24));
}

void RecordDates::Take(const ModelDate& date, DiagnosticsLog& log, std::string_view fileName,
                       std::string_view owner, const char* unit, std::int64_t position) {
  bool expected = calendar::IsCalendarDate(date);
  const bool stepped = known_ && stepMinutes_ > 0;
  if (expected && stepped) expected = calendar::HoursOf(date) == NextHours();
  if (!expected) {
    const char* calendarNote = calendar::IsCalendarDate(date) ? "" : " (no calendar date)";
    std::string previous;
    if (known_)
      previous =
          again_ ? ", where the rewound input starts again" : ", after " + calendar::Text(last_);
    std::string step;
    if (known_ && stepMinutes_ > 0)
      step = ", one record a model step of " + std::to_string(stepMinutes_) + " minutes";
    Fatal(log, error_code::kRecordDate, "error in the dates of ", fileName, " for ", owner, ": ",
          unit, " ", position, " is dated ", calendar::Text(date), calendarNote, previous,
          "; expected ", Expected(), step);
  }
  // A start record read again sets the position instead of advancing it, and Follow clears again_,
  // so the record after it is expected one step later.
  if (!stepped || again_) {
    Follow(date);
    return;
  }
  const std::int64_t minutes = minutesInHour_ + stepMinutes_;
  last_ = date;
  hourHours_ += minutes / kHourMinutes;
  minutesInHour_ = minutes % kHourMinutes;
}
