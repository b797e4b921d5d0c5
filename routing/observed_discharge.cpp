/*
 * Compares routed with observed discharge over a sliding window of file rows, so that a routed
 * value meets observations from up to ten steps before and after it. Open checks the file and
 * sizes the sums, Start seeks the start date and fills the window, and at each routing step Pair
 * adds to the linear and logarithmic sums before Shift moves the window on by a row. The count
 * endOfData ends the comparison: from 10 on, no pairs are made and Shift reads no more rows.
 */
#include "routing/observed_discharge.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <system_error>

#include "framework/fatal_error.h"
#include "framework/input_file.h"
#include "routing/dated_rows.h"

namespace {

constexpr std::int64_t kBlockBytes = 1000000;

std::size_t At(int i) { return static_cast<std::size_t>(i); }

using dated_rows::AtEnd;
using dated_rows::RowDate;

constexpr const char* kOwner = "the observed discharge";

// Running sums give the spread later without keeping the pairs: observed 2 and 4 leave count 2,
// sum 6 and square sum 20, hence a squared spread of 20 - 36 / 2 = 2.
void Add(EfficiencyRecord& r, double error, double observed) {
  r.deviationCount += 1;
  r.deviationSum += error;
  r.squaredDeviationSum += error * error;
  r.observedCount += 1;
  r.observedSum += observed;
  r.observedSquareSum += observed * observed;
}

// Why a file could not be opened for reading, as the system tells it.
std::string WhyNotOpened(const std::string& path) {
  std::error_code error;
  static_cast<void>(std::filesystem::status(path, error));
  if (error) return error.message();
  if (const std::string kind = input_file::OtherKind(path); !kind.empty())
    return "it is " + kind + ", not a file to read";
  return "it cannot be read";
}

}  // namespace

bool ObservedDischarge::Open(DiagnosticsLog& log, const std::string& file, const ModelDate& start,
                             std::vector<int>& columns, int subbasins, int stepMinutes,
                             bool stampAtStepEnd) {
  fileName = file;
  endOfData = 10;
  if (fileName == kNoFile) return false;
  reader.Open(fileName, kBlockBytes);
  // A file named and not found leaves out a comparison the user asked for.
  if (reader.State() == TimeSeriesTable::kCannotOpen) {
    log << "WARNING: error opening the observed-discharge file " << fileName << " ("
        << WhyNotOpened(fileName) << ")\nRouting will be done without comparison to observed "
        << "discharge data! (\"" << kNoFile << "\" in its place names no file)"
        << "[end-entry]";
    return false;
  }
  if (reader.AtBadRow())
    Fatal(log, error_code::kObservedDischargeRead, "error analysing or reading ", fileName,
          " at row ", reader.Cursor() + 1,
          " or before \n(e.g. due to wrong formatting or wrong number of columns or start date "
          "not found)\nunreadable value in ",
          reader.BadRowText());
  if (reader.ValuesPerRow() <= 0)
    Fatal(log, error_code::kObservedDischargeRead, "error analysing or reading ", fileName,
          " at row 1 or before \n(e.g. due to wrong formatting or wrong number of columns or "
          "start date not found)",
          dated_rows::RowFacts(fileName, reader),
          " holds no value after the date, expected one column per gauge");
  open = true;
  columnsInFile = reader.ValuesPerRow();
  // Column 0 means no gauge. The caller's own list is changed, so that later steps do not reach
  // beyond a window row.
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
  observedDate = ModelDate{0, 0, 0, 0};
  reader.SetCursor(-1);
  while (!dated_rows::SameHour(observedDate, start)) {
    reader.Next();
    dated_rows::RefuseBadRow(log, error_code::kObservedDischargeRead, reader, kOwner);
    if (AtEnd(reader)) {
      // A missing start date counts 1 here and 1 for each of the 11 rows filled below, 12 in all,
      // past the 9 up to which Step still pairs.
      ++endOfData;
      break;
    }
    observedDate = RowDate(reader);
  }
  // Rows passed over before the start date are not held to the step; the checking begins with this
  // one.
  dates.Follow(observedDate);
  for (int r = kCurrent; r < kRows; ++r) {
    TakeRow(window[At(r)]);
    if (AtEnd(reader)) ++endOfData;
    Advance(log);
  }
  // Rows before the start date are not kept, so the ten earlier places repeat the start row until
  // ten shifts have moved them out.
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
  // Row r holds the observation r - 10 steps from the current one: row 0 lies ten steps back, row
  // 20 ten ahead.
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
  // The reader already stands on the row after the window's last one; advancing first would skip
  // it.
  TakeRow(last);
  Advance(log);
  if (AtEnd(reader)) {
    log << "INFO: end of discharge file reached!"
        << "[end-entry]";
    ++endOfData;
  }
}

// A row that cannot be read is no end of the data: the comparison would
// stop there without a word.
void ObservedDischarge::Advance(DiagnosticsLog& log) {
  reader.Next();
  dated_rows::RefuseBadRow(log, error_code::kObservedDischargeRead, reader, kOwner);
  // At the end observedDate keeps the date of the last row read, which LogNotFound reports.
  if (AtEnd(reader)) return;
  observedDate = RowDate(reader);
  dates.Take(observedDate, log, fileName, kOwner, "line", reader.LineOfRow());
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
  // The result points into the sums and does not copy them, so it holds only until Open sizes them
  // again.
  for (int r = 0; r < kRows; ++r) shifts[At(r)] = sums[At(r)].data();
  return shifts;
}
