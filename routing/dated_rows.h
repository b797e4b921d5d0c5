#pragma once
// The dated tables the routing reads a row a step (an extern inflow, the
// input of a from_file abstraction, the observed discharge): where their
// rows run out, the date of a row, and the facts a refusal of them adds:
// the file, the line, what stands there and what was expected.

#include <string>
#include <string_view>

#include "framework/model_types.h"

class DiagnosticsLog;
class TimeSeriesTable;

namespace dated_rows {

// Past the last row, or at a row that cannot be read.
bool AtEnd(const TimeSeriesTable& reader);
// The date of the row at the cursor; a year below 1000 counts from 1900.
ModelDate RowDate(const TimeSeriesTable& reader);
// Whether the row's date is a calendar date of the same hour as wanted.
bool SameHour(const ModelDate& row, const ModelDate& wanted);
// "1.1.2000, 5. h", as the messages of these tables write a date.
std::string DateText(const ModelDate& date);

// At a row the reader cannot read: logs "FATAL: unreadable value in
// inflow.txt, line 22: 0,5 read, expected a number (...) for <owner>" and
// throws code. Nothing otherwise.
void RefuseBadRow(DiagnosticsLog& log, int code, const TimeSeriesTable& reader,
                  std::string_view owner);

// "\ninflow.txt, line 12: the row of 1.1.2000, 5. h": the row at the cursor.
std::string RowFacts(const std::string& file, const TimeSeriesTable& reader);
// "\ninflow.txt ends after line 75, expected a row of 4.1.2020, 0. h".
std::string EndFacts(const std::string& file, const TimeSeriesTable& reader,
                     const ModelDate& wanted);

// The rows a search for a date passed, for the refusal that finds none.
class Search {
 public:
  // The row at the cursor.
  void Take(const TimeSeriesTable& reader);
  // "\ninflow.txt: the rows of lines 2 to 4 run from 31.12.1999, 23. h to
  // 1.1.2000, 1. h, expected a row of 1.1.2000, 5. h".
  std::string Facts(const std::string& file, const ModelDate& wanted) const;

 private:
  int firstLine_ = 0, lastLine_ = 0;
  ModelDate first_, last_;
};

}  // namespace dated_rows
