#pragma once
// The comparison of routed with observed discharge: a window of the observed
// values of 21 steps around the current one, the sums of the pairs of every
// time shift, and the observed values the channels may route instead.

#include <string>
#include <vector>

#include "framework/model_types.h"
#include "framework/record_dates.h"
#include "framework/routstatistic.h"
#include "framework/time_series_table.h"

class DiagnosticsLog;

class ObservedDischarge {
 public:
  static constexpr int kRows = 21, kCurrent = 10;

  // The file name that says the run has no observed discharges.
  static constexpr const char* kNoFile = "none";

  // False without a word for the name "none", and with a WARNING when the
  // file cannot be opened; 203 when it holds no readable data. Columns above the file's are set to
  // 0. From the start on its rows follow each other by the routing's step (minutes), the hour
  // stamps marking the step's end when stampAtStepEnd.
  bool Open(DiagnosticsLog& log, const std::string& fileName, const ModelDate& start,
            std::vector<int>& columns, int subbasins, int stepMinutes, bool stampAtStepEnd);
  bool IsOpen() const { return open; }
  // A spin-up pass repeats the period: the window starts again at the row
  // of the start date. The sums of the pairs and the count of the compared
  // steps go on over the passes, as the routed-discharge table does.
  void Rewind(DiagnosticsLog& log, const ModelDate& start);
  // Pairs the routed values of subbasins 1..n of the step (beyond the first
  // offset steps) with every window row and moves the window on.
  template <typename Routed>
  void Step(DiagnosticsLog& log, const ModelDate& date, const std::vector<int>& columns, int offset,
            Routed routed) {
    if (!open) return;
    if (endOfData <= 9) {
      ++comparedSteps;
      if (comparedSteps > offset)
        for (std::size_t i = 1; i < columns.size(); ++i)
          if (columns[i] > 0) Pair(static_cast<int>(i), columns[i], routed(static_cast<int>(i)));
    } else {
      LogNotFound(log, date);
    }
    Shift(log);
  }
  // Window row r (10 the current step), value column 1..K.
  double Value(int row, int column) const {
    return window[static_cast<std::size_t>(row)][static_cast<std::size_t>(column)];
  }
  EfficiencyShifts Linear() const { return Shifts(linear); }
  EfficiencyShifts Logarithmic() const { return Shifts(logarithmic); }
  int EndOfDataCount() const { return endOfData; }

 private:
  void Pair(int subbasin, int column, double simulated);
  void Shift(DiagnosticsLog& log);
  void TakeRow(std::vector<double>& row);
  // The reader on the row of the start date and the window filled from it.
  void Start(DiagnosticsLog& log, const ModelDate& start);
  // The next row; a row from the start on must follow the one before by a
  // step, or the run stops naming it.
  void Advance(DiagnosticsLog& log);
  void LogNotFound(DiagnosticsLog& log, const ModelDate& date) const;
  static EfficiencyShifts Shifts(const std::vector<std::vector<EfficiencyRecord>>& sums);

  TimeSeriesTable reader;
  bool open = false;
  int columnsInFile = 0;
  int endOfData = 10;
  int comparedSteps = 0;
  ModelDate observedDate{0, 0, 0, 0};
  std::string fileName;
  // The dates of the rows since the start.
  RecordDates dates;
  std::vector<std::vector<double>> window;                         // [row][column]
  std::vector<std::vector<EfficiencyRecord>> linear, logarithmic;  // [row][subbasin]
};
