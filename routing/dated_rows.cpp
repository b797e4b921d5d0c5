/*
 * Reads the date and state at a table reader's cursor and words them for the messages that refuse
 * a row. The free functions keep nothing between calls, while Search remembers the first and last
 * row handed to Take, so that Facts can name the range a failed search covered.
 */
#include "routing/dated_rows.h"

#include "framework/calendar.h"
#include "framework/fatal_error.h"
#include "framework/time_series_table.h"

namespace dated_rows {

bool AtEnd(const TimeSeriesTable& reader) {
  return reader.State() == TimeSeriesTable::kPastEnd || reader.AtBadRow();
}

ModelDate RowDate(const TimeSeriesTable& reader) {
  int y = 0, m = 0, d = 0, h = 0;
  reader.GetDate(y, m, d, h);
  // 99 becomes 1999 and 100 becomes 2000.
  if (y < 1000) y += 1900;
  return ModelDate{h, d, m, y};
}

bool SameHour(const ModelDate& row, const ModelDate& wanted) {
  // The calendar check comes first, so an impossible date is never converted to hours and cannot
  // match by chance.
  return calendar::IsCalendarDate(row) && calendar::HoursOf(row) == calendar::HoursOf(wanted);
}

std::string DateText(const ModelDate& date) {
  return std::to_string(date.day) + "." + std::to_string(date.month) + "." +
         std::to_string(date.year) + ", " + std::to_string(date.hour) + ". h";
}

// AtEnd is also true at an unreadable row; this check tells that case from a table that has run
// out.
void RefuseBadRow(DiagnosticsLog& log, int code, const TimeSeriesTable& reader,
                  std::string_view owner) {
  if (reader.AtBadRow())
    Fatal(log, code, "unreadable value in ", reader.BadRowText(), " for ", owner);
}

std::string RowFacts(const std::string& file, const TimeSeriesTable& reader) {
  return "\n" + file + ", line " + std::to_string(reader.LineOfRow()) + ": the row of " +
         DateText(RowDate(reader));
}

// Names the last line read, as past the end no row stands at the cursor.
std::string EndFacts(const std::string& file, const TimeSeriesTable& reader,
                     const ModelDate& wanted) {
  return "\n" + file + " ends after line " + std::to_string(reader.LastLineRead()) +
         ", expected a row of " + DateText(wanted);
}

void Search::Take(const TimeSeriesTable& reader) {
  lastLine_ = reader.LineOfRow();
  last_ = RowDate(reader);
  // A first line of 0 marks a search without rows; once it is set, later calls move only the end
  // of the range.
  if (firstLine_ != 0) return;
  firstLine_ = lastLine_;
  first_ = last_;
}

std::string Search::Facts(const std::string& file, const ModelDate& wanted) const {
  if (firstLine_ == 0)
    return "\n" + file + ": no row searched, expected a row of " + DateText(wanted);
  return "\n" + file + ": the rows of lines " + std::to_string(firstLine_) + " to " +
         std::to_string(lastLine_) + " run from " + DateText(first_) + " to " + DateText(last_) +
         ", expected a row of " + DateText(wanted);
}

}  // namespace dated_rows
