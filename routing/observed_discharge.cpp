#include "routing/observed_discharge.h"

#include <algorithm>
#include <cmath>

#include "framework/fatal_error.h"

namespace {

constexpr std::int64_t kBlockBytes = 1000000;

std::size_t At(int i) { return static_cast<std::size_t>(i); }

bool AtEnd(const TimeSeriesTable& reader) {
  return reader.State() == TimeSeriesTable::kPastEnd || reader.State() == TimeSeriesTable::kBadRow;
}

ModelDate RowDate(const TimeSeriesTable& reader) {
  int y = 0, m = 0, d = 0, h = 0;
  reader.GetDate(y, m, d, h);
  if (y <= 999) y += 1900;
  return ModelDate{h, d, m, y};
}

bool SameDate(const ModelDate& a, const ModelDate& b) {
  return a.year == b.year && a.month == b.month && a.day == b.day && a.hour == b.hour;
}

void Add(EfficiencyRecord& r, double error, double observed) {
  r.deviationCount += 1;
  r.deviationSum += error;
  r.squaredDeviationSum += error * error;
  r.observedCount += 1;
  r.observedSum += observed;
  r.observedSquareSum += observed * observed;
}

}  // namespace

bool ObservedDischarge::Open(DiagnosticsLog& log, const std::string& file, const ModelDate& start,
                             std::vector<int>& columns, int subbasins, int stepMinutes,
                             bool stampAtStepEnd) {
  fileName = file;
  reader.Open(fileName, kBlockBytes);
  if (reader.State() == TimeSeriesTable::kCannotOpen) {
    log << "INFO: error opening " << fileName
        << "\nRouting will be done without comparison to observed discharge data!"
        << "[end-entry]";
    endOfData = 10;
    return false;
  }
  if (reader.State() == TimeSeriesTable::kBadRow || reader.ValuesPerRow() <= 0)
    Fatal(log, error_code::kObservedDischargeRead, "error analysing or reading ", fileName,
          " at row ", reader.Cursor() + 1,
          " or before \n(e.g. due to wrong formatting or wrong number of columns or start date "
          "not found)");
  open = true;
  columnsInFile = reader.ValuesPerRow();
  for (int& c : columns)
    if (c > columnsInFile) c = 0;
  window.assign(kRows, std::vector<double>(At(columnsInFile) + 1, 0.0));
  const std::vector<EfficiencyRecord> zeros(At(subbasins) + 1);
  linear.assign(kRows, zeros);
  logarithmic = linear;
  dates.SetStep(stepMinutes, stampAtStepEnd);
  Start(log, start);
  comparedSteps = 0;
  return true;
}

void ObservedDischarge::Start(DiagnosticsLog& log, const ModelDate& start) {
  endOfData = 0;
  rowNumber = 0;
  observedDate = ModelDate{0, 0, 0, 0};
  reader.SetCursor(-1);
  while (!SameDate(observedDate, start)) {
    reader.Next();
    if (AtEnd(reader)) {
      ++endOfData;
      break;
    }
    ++rowNumber;
    observedDate = RowDate(reader);
  }
  dates.Follow(observedDate);
  for (int r = kCurrent; r < kRows; ++r) {
    TakeRow(window[At(r)]);
    if (AtEnd(reader)) ++endOfData;
    Advance(log);
  }
  for (int r = 0; r < kCurrent; ++r) window[At(r)] = window[kCurrent];
}

void ObservedDischarge::Rewind(DiagnosticsLog& log, const ModelDate& start) {
  if (!open) return;
  reader.Rewind();
  Start(log, start);
}

void ObservedDischarge::TakeRow(std::vector<double>& row) {
  for (int c = 1; c <= columnsInFile; ++c) row[At(c)] = reader.GetValue(c - 1);
}

// An observation not above 0 is missing; a routed value not above 0 has no
// logarithm.
void ObservedDischarge::Pair(int subbasin, int column, double simulated) {
  for (int r = 0; r < kRows; ++r) {
    const double observed = window[At(r)][At(column)];
    if (!(observed > 0)) continue;
    Add(linear[At(r)][At(subbasin)], simulated - observed, observed);
    if (simulated > 0)
      Add(logarithmic[At(r)][At(subbasin)], std::log(simulated) - std::log(observed),
          std::log(observed));
  }
}

void ObservedDischarge::Shift(DiagnosticsLog& log) {
  std::rotate(window.begin(), window.begin() + 1, window.end());
  std::vector<double>& last = window.back();
  if (endOfData >= 10) {
    std::fill(last.begin(), last.end(), 0.0);
    return;
  }
  TakeRow(last);
  Advance(log);
  if (AtEnd(reader)) {
    log << "INFO: end of discharge file reached!"
        << "[end-entry]";
    ++endOfData;
  }
}

void ObservedDischarge::Advance(DiagnosticsLog& log) {
  reader.Next();
  if (AtEnd(reader)) return;
  ++rowNumber;
  observedDate = RowDate(reader);
  dates.Take(observedDate, log, fileName, "the observed discharge", "data row", rowNumber);
}

void ObservedDischarge::LogNotFound(DiagnosticsLog& log, const ModelDate& d) const {
  const ModelDate& o = observedDate;
  log << "INFO: observed runoff: actual date " << d.day << "." << d.month << "." << d.year << " "
      << d.hour << "h not found (end of discharge file at " << o.day << "." << o.month << "."
      << o.year << ", " << o.hour << "h)"
      << "[end-entry]";
}

EfficiencyShifts ObservedDischarge::Shifts(const std::vector<std::vector<EfficiencyRecord>>& sums) {
  EfficiencyShifts shifts{};
  for (int r = 0; r < kRows; ++r) shifts[At(r)] = sums[At(r)].data();
  return shifts;
}
