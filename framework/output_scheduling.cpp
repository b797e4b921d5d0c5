// Output of registered grids and stacks by their write codes: when the grid
// itself is written and under which name, and the sum, mean, minimum,
// maximum and vegetation-period aggregates kept for it.
#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdio>
#include <exception>
#include <span>
#include <string>

#include "framework/calendar.h"
#include "framework/cell_loop.h"
#include "framework/file_fingerprints.h"
#include "framework/grid_registry.h"
#include "framework/modelobject.h"
#include "framework/mpi_exchange.h"
#include "framework/non_finite_output.h"
#include "framework/output_names.h"
#include "framework/row_range.h"

namespace {

// Where the object's current date lies in the calendar.
struct Calendar {
  bool dayEnd;
  bool monthEnd;
  bool yearEnd;
  bool runEnd;
};

// The table's February follows the end year; a run over several years needs
// the current year's.
std::int64_t MonthLength(const modelobject& o, const ModelDate& d) {
  if (d.month == 2) return calendar::DaysInMonth(d.year, 2);
  return d.month >= 1 && d.month <= 12 ? o.daysPerMonth[d.month] : 0;
}

Calendar CalendarOf(const modelobject& o) {
  const ModelDate& d = o.currentDate;
  Calendar k{};
  k.dayEnd = calendar::EndsDay(d.hour, o.minToIntEnd);
  k.monthEnd = d.day == MonthLength(o, d);
  k.yearEnd = d.day == 31 && d.month == 12;
  k.runEnd = calendar::Key(d) >= o.endDateKey;
  return k;
}

// A file name as directory (up to its last '/') and base (up to the first
// '.' after it); composed names put the directory back in front.
template <typename... Values>
std::string Compose(const NameParts& n, const char* format, Values... values) {
  const int length = std::snprintf(nullptr, 0, format, values...);
  std::string tail(static_cast<std::size_t>(length) + 1, '\0');
  std::snprintf(tail.data(), tail.size(), format, values...);
  tail.pop_back();
  return n.directory + n.base + tail;
}

// "base_YYYYMMDD.HHH", with "_001", "_002", ... when the entry was written
// at this date before.
std::string TimeStampedName(GridEntry& e, const std::string& fileName, const ModelDate& d,
                            std::size_t baseLimit) {
  const NameParts n = SplitName(fileName, baseLimit);
  const long year = d.year, month = d.month, day = d.day, hour = d.hour;
  if (e.lastStampYear == d.year && e.lastStampMonth == d.month && e.lastStampDay == d.day &&
      e.lastStampHour == d.hour) {
    ++e.repeatCounter;
    return Compose(n, "_%04ld%02ld%02ld.%03ld_%.03ld", year, month, day, hour,
                   static_cast<long>(e.repeatCounter));
  }
  e.repeatCounter = 0;
  e.lastStampYear = d.year;
  e.lastStampMonth = d.month;
  e.lastStampDay = d.day;
  e.lastStampHour = d.hour;
  return Compose(n, "_%04ld%02ld%02ld.%03ld", year, month, day, hour);
}

// One row of an entry's own rows (those its aggregates hold; every column
// while the row extents are unknown): its valid columns, and which of them
// are own valid cells: valid in the zone grid and owned by this process in
// "MPIRegions". The aggregates of a divided basin hold these columns alone.
struct EntryRow {
  int first, last;
  const double* zone;
  const double* regions;
  double nodata, rank;

  bool Mine(int c) const { return (!zone || zone[c] > nodata) && (!regions || regions[c] == rank); }
};

// Row r as every entry sees it: its columns and which are own valid cells.
EntryRow EntryRowAt(const modelobject& o, ConstGrid zones, int r) {
  const RowExtent columns =
      o.rowExtent ? (*o.rowExtent)[static_cast<std::size_t>(r)] : RowExtent{1, o.ncols};
  return EntryRow{std::max(columns.first, 1),
                  std::min(columns.last, o.ncols),
                  zones ? zones[r] : nullptr,
                  o.mpiRegions ? o.mpiRegions[r] : nullptr,
                  o.nodata,
                  static_cast<double>(o.processNumber)};
}

// The entry's rows among this process's own.
RowRange EntryRows(const modelobject& o, const GridEntry& e) {
  const RowRange own = OwnRows(o);
  return RowRange{std::max(static_cast<int>(e.firstRow), own.first),
                  std::min(static_cast<int>(e.lastRow), own.last)};
}

// Visits the entry's rows in parallel; visitRow touches only its own row.
template <typename VisitRow>
void VisitEntryRows(const modelobject& o, const GridEntry& e, VisitRow visitRow) {
  const ConstGrid zones = o.ZoneGridView().Data();
  ForEachRow(nullptr, EntryRows(o, e), [&](int r) { visitRow(r, EntryRowAt(o, zones, r)); });
}

// The same cell by cell, telling whether the cell is an own valid cell.
template <typename Visit>
void VisitEntryCells(const modelobject& o, const GridEntry& e, Visit visit) {
  VisitEntryRows(o, e, [&](int r, const EntryRow& row) {
    for (int c = row.first; c <= row.last; ++c) visit(r, c, row.Mine(c));
  });
}

// The own valid cells of the entry's rows in the order in which the state
// file holds their values.
template <typename Body>
void ForEachOwnEntryCell(const modelobject& o, const GridEntry& e, Body body) {
  ForEachOwnValidCellInOrder(o, RowRange{static_cast<int>(e.firstRow), static_cast<int>(e.lastRow)},
                             body);
}

// Whether the entry's sum is written at the end of a day, a month or a
// year: a window that a warm start carries. The whole run's sum is the
// run's own.
bool HasCalendarWindow(const GridEntry& e) {
  return e.sumGrid && e.tensDigit >= 1 && e.tensDigit <= 8 && (e.tensDigit - 1) % 4 != 0;
}

// Writes a grid as a gather to process 0 would give it: every process its
// own cells, nodata elsewhere, so that no file depends on the number of
// processes. Several processes write it together; a single one (which may
// be one of several objects of a job) writes a copy of its own cells by
// itself. Before the division is known process 0 writes the grid as it
// holds it, the entry's own grid as it is, aggregates masked.
void WriteEntryGrid(modelobject& o, Grid grid, const std::string& name, bool masked) {
  const bool divided = o.FindExchangeGrids();
  if (divided && o.processCount > 1) {
    // Agreed before the file is begun, so that every process stops alike.
    RequireFiniteGrid(o, grid, name, true);
    o.WriteGridTogether(name, grid, o.asciiGrids, o.doubleGrids);
    return;
  }
  if (o.processNumber != 0) return;
  RequireFiniteGrid(o, grid, name, false);
  struct Own {
    modelobject& o;
    Grid grid;
    ~Own() { o.FreeMatrix(grid, 1, o.nrows, 1, o.ncols, o.nrows); }
  } own{o, divided ? ProcessZeroCells(o, grid) : nullptr};
  const Grid g = own.grid ? own.grid : grid;
  if (masked)
    o.WriteGridMasked(name, g, o.asciiGrids, o.doubleGrids);
  else
    o.WriteGridAsIs(name, g, o.asciiGrids, o.doubleGrids);
}

void WriteEntryStack(modelobject& o, const GridEntry& e, const std::string& name) {
  const bool divided = o.FindExchangeGrids();
  // The text of a file written together is formatted whole before its offset
  // is known; a single process streams it in pieces by itself.
  if (o.asciiGrids && (!divided || o.processCount <= 1)) {
    if (o.processNumber != 0) return;
    RequireFiniteStack(o, e.stack, e.levels, name, false);
    if (divided)
      o.WriteOwnCellsStack(name, e.stack, e.levels);
    else
      o.WriteStack(name, e.stack, e.levels, true, false);
    return;
  }
  RequireFiniteStack(o, e.stack, e.levels, name, o.processCount > 1);
  o.WriteStackTogether(name, e.stack, e.levels, o.asciiGrids, o.doubleGrids);
}

// A grid or stack as the run leaves it, which a warm start may read: the
// state files name it with its fingerprint.
void NoteFinalFile(const modelobject& o, const std::string& name) {
  if (o.processNumber != 0) return;
  std::string path = name;
  modelobject::PrefixDirectory(o.outputDirectory, path);
  file_fingerprints::NoteWritten(path);
}

// The grid itself, by the units digit.
void WriteGridIfDue(modelobject& o, GridEntry& e, const Calendar& k) {
  const std::string& file = e.hasOutputName ? e.outputName : e.fileName;
  std::string name;
  switch (e.unitsDigit) {
    case 1:
      name = file;
      break;
    case 2:
      name = TimeStampedName(e, file, o.currentDate, std::string::npos);
      break;
    case 3:
      if (k.runEnd) name = file;
      break;
    case 4:
      if (k.dayEnd) name = file;
      break;
    case 5:
      if (k.dayEnd) name = TimeStampedName(e, file, o.currentDate, std::string::npos);
      break;
    case 6:
      if (k.dayEnd && k.monthEnd) name = TimeStampedName(e, file, o.currentDate, std::string::npos);
      break;
    case 7:
      if (k.dayEnd && k.yearEnd) name = TimeStampedName(e, file, o.currentDate, std::string::npos);
      break;
    case 8:
      name = file + ".filled";
      break;
    default:
      break;
  }
  if (name.empty()) return;
  WriteEntryGrid(o, e.grid, name, false);
  const bool renamed = e.unitsDigit == 2 || e.unitsDigit >= 5;
  if (renamed && k.runEnd) WriteEntryGrid(o, e.grid, file, false);
  if (k.runEnd && (renamed || name == file)) NoteFinalFile(o, file);
}

// "VegetationStart1" etc. for a file name without "_Layer_"; else the text
// after it up to the next '.'.
std::string LayerSuffix(const std::string& fileName) {
  const std::size_t at = fileName.find("_Layer_");
  if (at == std::string::npos) return "1";
  const std::string rest = fileName.substr(at + 7);
  return rest.substr(0, rest.find('.'));
}

// The entry's vegetation grids, found on first use by require (error 33
// when missing).
template <typename Require>
void FindVegetationGrids(GridEntry& e, Require require) {
  if (e.vegetationStartGrid) return;
  const std::string suffix = LayerSuffix(e.fileName);
  e.vegetationStartGrid = require("VegetationStart" + suffix);
  e.vegetationStopGrid = require("VegetationStop" + suffix);
  e.vegetationDurationGrid = require("VegetationDuration" + suffix);
}

// The per-cell step counts of a sum, from the step that first left a cell
// out: the steps summed before it, and this one where it had a value.
void StartCountGrid(modelobject& o, GridEntry& e) {
  e.countGrid = o.NewAggregate(e);
  const Grid count = e.countGrid, grid = e.grid;
  const double before = e.summedSteps, nodata = o.nodata;
  VisitEntryCells(o, e, [&](int r, int c, bool mine) {
    if (mine) count[r][c] = grid[r][c] != nodata ? before + 1 : before;
  });
}

// The aggregates of one entry that a step adds its grid to. A row's cells
// go through row pointers taken once: every output grid of every step
// passes here (the example's 43 a step), and through the grids' row
// pointers cell by cell the pass took half as long again.
class StepAggregates {
 public:
  explicit StepAggregates(const GridEntry& e, double nodata)
      : grid_(e.grid),
        sum_(e.sumGrid),
        count_(e.countGrid),
        low_(e.minimumGrid),
        high_(e.maximumGrid),
        period_(e.vegetationGrid),
        start_(e.vegetationStartGrid),
        stop_(e.vegetationStopGrid),
        stack_(e.stack && !e.keepGrid && (e.sumGrid || e.minimumGrid || e.maximumGrid) ? e.stack
                                                                                       : nullptr),
        startExtremes_(!e.extremesStarted),
        nodata_(nodata) {}

  bool Any() const { return sum_ || low_ || high_ || period_; }
  // Adds the row's own cells; cells that are not this process's hold
  // nodata in the sums. Returns whether a sum without counts left out a
  // cell that had no value.
  bool AddRow(int r, const EntryRow& cells) const {
    if (cells.first > cells.last) return false;
    double* const sum = sum_ ? sum_[r] : nullptr;
    double* const count = count_ ? count_[r] : nullptr;
    double* const low = low_ ? low_[r] : nullptr;
    double* const high = high_ ? high_[r] : nullptr;
    double* const period = period_ ? period_[r] : nullptr;
    const double* const start = period ? start_[r] : nullptr;
    const double* const stop = period ? stop_[r] : nullptr;
    double* const grid = grid_[r];
    bool leftOut = false;
    for (int c = cells.first; c <= cells.last; ++c) {
      if (!cells.Mine(c)) {
        if (sum) sum[c] = nodata_;
        if (period) period[c] = nodata_;
        if (startExtremes_ && low) low[c] = nodata_;
        if (startExtremes_ && high) high[c] = nodata_;
        continue;
      }
      if (stack_) grid[c] = stack_[r][c][1];
      const double v = grid[c];
      if (sum && v != nodata_) {
        sum[c] += v;
        if (count) count[c] += 1;
      } else if (sum && !count) {
        leftOut = true;
      }
      if (low && (startExtremes_ || v < low[c])) low[c] = v;
      if (high && (startExtremes_ || v > high[c])) high[c] = v;
      if (period && start[c] >= 0 && stop[c] <= 0 && v != nodata_) period[c] += v;
    }
    return leftOut;
  }

 private:
  Grid grid_, sum_, count_, low_, high_, period_, start_, stop_;
  Stack stack_;
  bool startExtremes_;
  double nodata_;
};

// The entry of a grid output when its write code asks for anything, else
// null.
GridEntry* GridOutputEntry(GridEntry* grids, const EntryOutput& out) {
  if (out.kind != EntryOutput::Kind::kGrid || out.index < 1 || out.index > 1000) return nullptr;
  GridEntry& e = grids[out.index];
  if (!e.grid || (e.unitsDigit == 0 && e.tensDigit == 0 && !e.minimumFlag && !e.maximumFlag &&
                  e.thousandsDigit == 0))
    return nullptr;
  return &e;
}

// One loop over the rows adds each entry's grid to every aggregate it
// keeps; nodata values are left out of the sums. Sets leftOut[k] where a
// sum of entries[k] without counts left out a cell. Entries are
// independent: each row adds to every entry's aggregates in turn.
void Accumulate(const modelobject& o, std::span<GridEntry* const> entries,
                std::span<unsigned char> leftOut) {
  RowRange rows{INT_MAX, INT_MIN};
  for (const GridEntry* e : entries) {
    const RowRange own = EntryRows(o, *e);
    if (own.first > own.last) continue;
    rows.first = std::min(rows.first, own.first);
    rows.last = std::max(rows.last, own.last);
  }
  if (rows.first > rows.last) return;
  const ConstGrid zones = o.ZoneGridView().Data();
  const double nodata = o.nodata;
  ForEachRow(nullptr, rows, [&](int r) {
    const EntryRow cells = EntryRowAt(o, zones, r);
    for (std::size_t k = 0; k < entries.size(); ++k) {
      const GridEntry& e = *entries[k];
      if (r < e.firstRow || r > e.lastRow) continue;
      if (StepAggregates(e, nodata).AddRow(r, cells))
        std::atomic_ref<unsigned char>(leftOut[k]).store(1, std::memory_order_relaxed);
    }
  });
}

// After the entry's grid was added: its extremes have started, and its
// sums count this step, cell by cell from the first step that left a cell
// out.
void CountStep(modelobject& o, GridEntry& e, bool leftOut) {
  if (e.minimumGrid || e.maximumGrid) e.extremesStarted = 1;
  if (!e.sumGrid || e.countGrid) return;
  if (leftOut)
    StartCountGrid(o, e);
  else
    e.summedSteps += 1;
}

// The vegetation-period grid when its owner has asked for it to be written
// or restarted.
void WriteVegetationPeriod(modelobject& o, GridEntry& e) {
  const Grid period = e.vegetationGrid;
  const double nodata = o.nodata;
  const bool mean = e.thousandsDigit == 2;
  if (e.vegetationWrite) {
    e.vegetationWrite = 0;
    if (mean) {
      // A period of no days has no mean.
      const Grid duration = e.vegetationDurationGrid;
      VisitEntryCells(o, e, [&](int r, int c, bool mine) {
        if (mine) period[r][c] = duration[r][c] > 0 ? period[r][c] / duration[r][c] : nodata;
      });
    }
    const NameParts n = SplitName(e.vegetationFileName);
    const std::string name = Compose(n, mean ? "_%04ld_vegper.mit" : "_%04ld_vegper.sum",
                                     static_cast<long>(o.currentDate.year % 100));
    WriteEntryGrid(o, period, name, true);
  }
  if (e.vegetationReset) {
    e.vegetationReset = 0;
    VisitEntryCells(o, e, [&](int r, int c, bool mine) { period[r][c] = mine ? 0 : nodata; });
  }
}

// The sum or mean when its period ends: at a cell where no step had a value
// there is none.
void WriteSumIfDue(modelobject& o, GridEntry& e, const Calendar& k) {
  const int tens = e.tensDigit;
  const int period = (tens - 1) % 4;  // 0 run, 1 year, 2 month, 3 day
  const bool due = tens >= 1 && tens <= 8 &&
                   (period == 0   ? k.runEnd
                    : period == 1 ? k.dayEnd && k.yearEnd
                    : period == 2 ? k.dayEnd && k.monthEnd
                                  : k.dayEnd);
  if (!due) return;
  const bool mean = tens >= 5;
  const NameParts n = SplitName(e.sumFileName);
  const ModelDate& d = o.currentDate;
  const long yy = static_cast<long>(d.year % 100), mm = static_cast<long>(d.month),
             dd = static_cast<long>(d.day);
  std::string name;
  switch (period) {
    case 0:
      name = Compose(n, mean ? ".mit" : ".sum");
      break;
    case 1:
      name = Compose(n, mean ? "_%02ld00.mit" : "_%02ld00.sum", yy);
      break;
    case 2:
      name = Compose(n, mean ? "_%02ld%02ld.mit" : "_%02ld%02ld.sum", yy, mm);
      break;
    default:
      name = Compose(n, mean ? "_%02ld%02ld.%02ldm" : "_%02ld%02ld.%02lds", yy, mm, dd);
  }
  const Grid sum = e.sumGrid, count = e.countGrid;
  const double nodata = o.nodata, summed = e.summedSteps;
  VisitEntryCells(o, e, [&](int r, int c, bool mine) {
    if (!mine) return;
    const double steps = count ? count[r][c] : summed;
    if (steps == 0)
      sum[r][c] = nodata;
    else if (mean)
      sum[r][c] /= steps;
  });
  WriteEntryGrid(o, sum, name, true);
  e.stepCount = 0;
  e.summedSteps = 0;
  VisitEntryCells(o, e, [&](int r, int c, bool mine) {
    if (!mine) return;
    sum[r][c] = 0;
    if (count) count[r][c] = 0;
  });
}

// The files of the entry that this step makes due, after its aggregates
// took the step.
void WriteStepFiles(modelobject& o, GridEntry& e, const Calendar& k) {
  if (e.vegetationGrid) WriteVegetationPeriod(o, e);
  WriteGridIfDue(o, e, k);
  if (k.runEnd) {
    if (e.minimumGrid)
      WriteEntryGrid(o, e.minimumGrid, Compose(SplitName(e.minimumFileName), ".min"), true);
    if (e.maximumGrid)
      WriteEntryGrid(o, e.maximumGrid, Compose(SplitName(e.maximumFileName), ".max"), true);
  }
  if (e.sumGrid) WriteSumIfDue(o, e, k);
}

}  // namespace

void modelobject::OutputRegistryGrid(int index) {
  const EntryOutput one{index, EntryOutput::Kind::kGrid};
  OutputRegistryGrids({&one, 1});
}

void modelobject::OutputRegistryGrids(std::span<const EntryOutput> outputs) {
  while (!outputs.empty()) outputs = outputs.subspan(OutputsOfOnePass(outputs));
}

// Prepares the outputs up to the first whose preparation fails or whose
// entry adds to aggregates a second time (it must see the first time's
// sums written), adds their grids to their aggregates in one loop, then
// counts and writes each in turn. Returns how many it made; throws the
// failed preparation's error after the outputs before it.
std::size_t modelobject::OutputsOfOnePass(std::span<const EntryOutput> outputs) {
  summedEntries_.clear();
  std::size_t made = 0;
  std::exception_ptr failed;
  for (; made < outputs.size(); ++made) {
    GridEntry* const e = GridOutputEntry(grids, outputs[made]);
    if (!e) continue;
    if (std::find(summedEntries_.begin(), summedEntries_.end(), e) != summedEntries_.end()) break;
    FindExchangeGrids();
    try {
      if (e->vegetationGrid)
        FindVegetationGrids(*e,
                            [this](const std::string& n) { return RequireRegistered(n).Data(); });
    } catch (...) {
      failed = std::current_exception();
      break;
    }
    if (StepAggregates(*e, nodata).Any()) summedEntries_.push_back(e);
  }
  sumsLeftOut_.assign(summedEntries_.size(), 0);
  Accumulate(*this, summedEntries_, sumsLeftOut_);
  const Calendar k = CalendarOf(*this);
  std::size_t summed = 0;
  for (const EntryOutput& out : outputs.first(made)) {
    if (out.kind == EntryOutput::Kind::kStack) {
      WriteStackIfDue(out.index);
      continue;
    }
    GridEntry* const e = GridOutputEntry(grids, out);
    if (!e) continue;
    e->stepCount += 1;
    bool leftOut = false;
    if (summed < summedEntries_.size() && summedEntries_[summed] == e)
      leftOut = sumsLeftOut_[summed++] != 0;
    CountStep(*this, *e, leftOut);
    WriteStepFiles(*this, *e, k);
  }
  if (failed) std::rethrow_exception(failed);
  return made;
}

std::vector<double> modelobject::AggregateWindow(int index) {
  if (index < 1 || index > 1000) return {};
  const GridEntry& e = grids[index];
  const bool calendar = HasCalendarWindow(e), period = e.vegetationGrid != nullptr;
  if (!calendar && !period) return {};
  FindExchangeGrids();
  std::vector<double> numbers{calendar ? static_cast<double>(e.tensDigit) : 0.0, period ? 1.0 : 0.0,
                              e.summedSteps, e.countGrid ? 1.0 : 0.0};
  const auto add = [&](Grid g) {
    ForEachOwnEntryCell(*this, e, [&](int r, int c) { numbers.push_back(g[r][c]); });
  };
  if (calendar) add(e.sumGrid);
  if (calendar && e.countGrid) add(e.countGrid);
  if (period) add(e.vegetationGrid);
  return numbers;
}

bool modelobject::RestoreAggregateWindow(int index, const std::vector<double>& numbers) {
  if (index < 1 || index > 1000) return false;
  GridEntry& e = grids[index];
  constexpr std::size_t kHead = 4;
  const bool calendar = HasCalendarWindow(e), period = e.vegetationGrid != nullptr;
  if ((!calendar && !period) || numbers.size() < kHead ||
      numbers[0] != (calendar ? e.tensDigit : 0) || numbers[1] != (period ? 1 : 0))
    return false;
  FindExchangeGrids();
  std::size_t cells = 0;
  ForEachOwnEntryCell(*this, e, [&](int, int) { ++cells; });
  const bool counted = numbers[3] != 0;
  const std::size_t perCell = (calendar ? (counted ? 2 : 1) : 0) + (period ? 1 : 0);
  if (numbers.size() != kHead + cells * perCell) return false;
  std::size_t k = kHead;
  const auto take = [&](Grid g) {
    ForEachOwnEntryCell(*this, e, [&](int r, int c) { g[r][c] = numbers[k++]; });
  };
  if (calendar) {
    e.summedSteps = numbers[2];
    // Cells that left out a step count their own steps, as in the stored run.
    if (counted && !e.countGrid) e.countGrid = NewAggregate(e);
    take(e.sumGrid);
    if (counted) take(e.countGrid);
  }
  if (period) take(e.vegetationGrid);
  return true;
}

void modelobject::AddToRegistrySum(int index) {
  if (index < 1 || index > 1000) return;
  GridEntry& e = grids[index];
  const Grid grid = e.grid, sum = e.sumGrid;
  if (!grid || !sum) return;
  FindExchangeGrids();
  const double missing = nodata;
  VisitEntryCells(*this, e, [&](int r, int c, bool mine) {
    if (mine && grid[r][c] != missing) sum[r][c] += grid[r][c];
  });
}

void modelobject::WriteStackIfDue(int index) {
  if (index < 1 || index > 1000) return;
  GridEntry& e = grids[index];
  if ((e.unitsDigit == 0 && e.tensDigit == 0) || !e.stack) return;
  const Calendar k = CalendarOf(*this);
  std::string name;
  switch (e.unitsDigit) {
    case 1:
      name = e.fileName;
      break;
    case 2:
      name = TimeStampedName(e, e.fileName, currentDate, 4);
      break;
    case 3:
      if (k.runEnd) name = e.fileName;
      break;
    case 4:
      if (k.dayEnd) name = e.fileName;
      break;
    case 5:
      if (k.dayEnd) name = TimeStampedName(e, e.fileName, currentDate, 4);
      break;
    default:
      break;
  }
  if (name.empty()) return;
  WriteEntryStack(*this, e, name);
  const bool renamed = e.unitsDigit == 2 || e.unitsDigit == 5;
  if (renamed && k.runEnd) WriteEntryStack(*this, e, e.fileName);
  if (k.runEnd && (renamed || name == e.fileName)) NoteFinalFile(*this, e.fileName);
}
