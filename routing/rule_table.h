#pragma once
// A rule table of an abstraction or a reservoir: per day column a curve from
// a state (a river flow in m³/s or a storage volume in m³) to a rate in m³/s,
// read from its own control-file section, with a weekday and hour window and
// a cap on what the fed inflow may carry per column.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class ControlFile;
class DiagnosticsLog;
struct ControlFileLine;
struct KeySource;

// The column of a date and the weights of it and of the column before.
struct RuleColumn {
  int t = 1;
  double f = 1, g = 0;
};

// Day of the year with February of 28 days in every year; a month of 1 or
// less adds nothing.
int RuleDayOfYear(int month, int day);

// ISO weekday (1 Monday .. 7 Sunday) of a step's day: a step's date names the
// day the step belongs to, a midnight as hour 24 of the day it ends or as
// hour 0 of the day it begins (calendar::StepDate), so the hour takes no part.
// Computed from the Gregorian date, so that no time zone enters.
int RuleWeekday(int year, int month, int day);

class RuleTable {
 public:
  // Finds the section (34 when missing) and reads it; a row count below 1,
  // column days outside 1..365 or that do not rise strictly, fewer rows than
  // the count, a row or key line short of its numbers, states that fall, a
  // negative rate, hours outside 0..24 and weekdays other than the digits 1
  // to 7 are 17 naming the section, the line and what was read.
  void Read(DiagnosticsLog& log, ControlFile& file, const std::string& section);

  RuleColumn ColumnFor(int month, int day) const;
  // The rate of state h on the column (abstraction tables): below the first
  // threshold 0, above the last the last row of column t alone.
  double Lookup(double h, const RuleColumn& c) const;
  // The window of column t on a weekday (1..7) and hour. A column without
  // WeekDays is always active.
  bool WindowActive(int t, int weekday, int hour) const;
  // A result limited so that the target carries at most the column's cap; a
  // cap not above 0 caps nothing.
  double CapToTarget(double result, double carried, int t) const;

  int rows = 0, columns = 0;
  std::vector<double> thresholds;           // 1..rows
  std::vector<std::vector<double>> values;  // [column 1..K][row 1..R]
  std::vector<std::vector<double>> slopes;  // [column][row]
  std::vector<int> days;                    // 1..K
  std::vector<double> targetCap;            // 1..K, -1 unset
  std::vector<std::int64_t> weekDays;       // 1..K, -1 unset
  std::vector<int> startHour, stopHour;     // 1..K, -1 unset
  bool flowIndexed = false;

 private:
  // A line read whole, where it starts in the file, for the refusals that name it.
  struct LineRead {
    const ControlFile& file;
    std::size_t at;
    const std::string& text;
  };
  void ReadHeader(DiagnosticsLog& log, const LineRead& head, const std::string& section);
  // The first row with more numbers than a threshold and one value per
  // column, its line, the numbers passed over, and how many rows are long.
  struct LongRows {
    int first = 0, line = 0, count = 0;
    std::string passedOver;
  };
  // A word meant as a number that is none, a row short of its numbers and a
  // key line or the section's end where a row stands stop with 17.
  void ReadRows(DiagnosticsLog& log, ControlFile& file, const std::string& section,
                LongRows& longRows);
  void RequireRow(DiagnosticsLog& log, const LineRead& read, bool wasRead, int r,
                  const std::string& section) const;
  // "a threshold and one value for each of the 3 columns of the first line".
  std::string RowNumbersText() const;
  void RequireFiniteRows(DiagnosticsLog& log, const std::string& section,
                         const ControlFileLine& firstRow) const;
  void WarnLongRows(DiagnosticsLog& log, const KeySource& source, const LongRows& l) const;
  // States (with TableIndex Flow, each column's flows) that fall stop with 17.
  void RequireRisingStates(DiagnosticsLog& log, const std::string& section,
                           const ControlFileLine& firstRow) const;
  void ReadKeyLines(DiagnosticsLog& log, ControlFile& file, const std::string& section);
  // A row beyond the header's count stops with 17.
  void RequireNoRow(DiagnosticsLog& log, const LineRead& read, const std::string& section) const;
  // One key line "key = entries" (at line of the file); a key other than the
  // five, or fewer entries than columns, stops with 17; numbers beyond the
  // columns are told.
  void ReadKeyLine(DiagnosticsLog& log, const std::string& line, int lineNumber,
                   const KeySource& source);
  // TableIndex's value, at place: a word holding Flow (in any case) swaps
  // the roles, one holding State, Storage or Volume keeps them; another
  // word, none, or words naming both stop with 17.
  void ReadTableIndex(DiagnosticsLog& log, std::string_view value, const std::string& place);
  // Checked after each key line, which keyLine is.
  void RequireColumnKeys(DiagnosticsLog& log, const std::string& section,
                         const ControlFileLine& keyLine) const;
  void WarnUncappedColumns(DiagnosticsLog& log, const std::string& section) const;
  void RequireRates(DiagnosticsLog& log, const std::string& section,
                    const ControlFileLine& firstRow) const;
  void ComputeSlopes();
  double LookupByState(double h, const RuleColumn& c) const;
  double LookupByFlow(double h, const RuleColumn& c) const;
};

// Moves past the section head; 34 with its entry when the file lacks it.
void FindRuleSection(DiagnosticsLog& log, ControlFile& file, const std::string& section);
