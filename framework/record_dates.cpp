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
}

void RecordDates::ExpectAgain(const ModelDate& start) {
  Follow(start);
  again_ = true;
}

std::string RecordDates::Expected() const {
  if (!known_ || stepMinutes_ <= 0) return "a calendar date";
  // Midnight in the form the file uses.
  const bool midnightAs24 = last_.hour == 24 || (stampAtStepEnd_ && last_.hour != 0);
  const std::int64_t hours = calendar::HoursOf(last_);
  if (again_) return calendar::Text(calendar::DateAt(hours, midnightAs24));
  // A step that is not a whole number of hours stamps the hour it lies in.
  const std::int64_t shortest = stepMinutes_ / kHourMinutes;
  const std::int64_t longest = (stepMinutes_ + kHourMinutes - 1) / kHourMinutes;
  std::string text = calendar::Text(calendar::DateAt(hours + shortest, midnightAs24));
  if (longest != shortest)
    text += " or " + calendar::Text(calendar::DateAt(hours + longest, midnightAs24));
  return text;
}

void RecordDates::Take(const ModelDate& date, DiagnosticsLog& log, std::string_view fileName,
                       std::string_view owner, const char* unit, std::int64_t position) {
  bool expected = calendar::IsCalendarDate(date);
  if (expected && known_ && stepMinutes_ > 0) {
    const std::int64_t advance = calendar::HoursOf(date) - calendar::HoursOf(last_);
    const std::int64_t shortest = again_ ? 0 : stepMinutes_ / kHourMinutes;
    const std::int64_t longest = again_ ? 0 : (stepMinutes_ + kHourMinutes - 1) / kHourMinutes;
    expected = advance >= shortest && advance <= longest;
  }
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
  Follow(date);
}
