// One time step of an interpolator: the date check, the step line, the
// scenario of the day, the spline or grid of the step, the per-cell methods
// in a parallel region, the hydrologic response units and the zone
// statistics.
#include <algorithm>
#include <cmath>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "framework/calendar.h"
#include "framework/cell_loop.h"
#include "framework/diagnostics_log.h"
#include "framework/fatal_error.h"
#include "framework/grid_registry.h"
#include "framework/interrupt_signals.h"
#include "framework/parallel.h"
#include "meteo/meteoint.h"
#include "meteo/tsplines.h"

namespace {

// Days of month index 0..11; February always 28.
constexpr int kMonthDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

}  // namespace

// The order of the calls carries the step. The splines and the step's grid go into resultGrid
// first, because the cell loop reads its raw values from there and overwrites them with finished
// ones. The zone statistics come last, on finished cells, between BeginStep and EndStep.
void meteointerpol::InterpolateTimeStep(std::int64_t hour, std::int64_t day, std::int64_t month,
                                        std::int64_t year) {
  // Has to come before SetCurrentDate: once currentDate holds the arguments, the comparison could
  // no longer find a record of another date.
  CheckStepDate(hour, day, month, year);
  // The step is the clock's, also where this input's file writes its
  // midnight in the other form (hour 24 of the day before, or hour 0):
  // what falls due at a day's, month's or year's end falls due alike.
  SetCurrentDate(ModelDate{hour, day, month, year});
  LogStep(hour, day, month, year);
  if (settings_.ScenarioGrids()) LoadScenarioMonth(month);
  if (settings_.ScenarioTable()) ScenarioChangeOfDay(day, month);
  // CellValue reads the outcome back from resultGrid, so this must be done before
  // InterpolateCells.
  if (NeedsSpline(settings_.method)) EvaluateSplines();
  if (ReadsGridList(settings_.method)) ReadStepGrid();
  SeekMpiRegions();
  // Built at the first step that gets here and reused by the later ones.
  if (!hruCopy.Built()) hruCopy.Build(*this, zoneGrid, name);
  const ModelDate date{hour, day, month, year};
  if (UsesStationFiles(settings_.method)) report_.MissingStations(*log, date, stations_.Files());
  statistics_.BeginStep();
  // PlanStep runs to its end before the row loop starts, so the threads share a plan that no
  // longer changes.
  const StepCellCounts counts = InterpolateCells(PlanStep());
  CopyHruCellsAndAddStatistics();
  statistics_.EndStep(year, month, day, hour);
  report_.CellOutcome(*log, date, counts, settings_.SzenUse == 1 || scalingGrid);
}

// currentDate still holds the date of the record last read. A record of another hour ends the run,
// as its values would otherwise be taken for this step.
void meteointerpol::CheckStepDate(std::int64_t hour, std::int64_t day, std::int64_t month,
                                  std::int64_t year) const {
  const ModelDate& r = currentDate;
  if (calendar::SameHour(r, ModelDate{hour, day, month, year})) return;
  const std::string rule(77, '-');
  Fatal(*log, error_code::kRecordDate, rule, "\n", "error in date columns of ", name,
        "\n\nfirst Meteo data set (this is the set from which data is get:\n", day, ".", month, ".",
        year, " ", hour, ". h\n\nbut in ", name, ":\n", r.day, ".", r.month, ".", r.year, " ",
        r.hour, ". h\n\n", rule, "\n");
}

void meteointerpol::LogStep(std::int64_t hour, std::int64_t day, std::int64_t month,
                            std::int64_t year) {
  // An interval below 1 is taken as 1: every step is announced.
  const std::int64_t stamp = calendar::StepEndHour(hour, minToIntEnd);
  // With an interval of 24, a stamp of 48 is announced and one of 50 is not. The first condition
  // also keeps an interval of 0 out of the remainder.
  if (logInterval > 1 && stamp % logInterval != 0) return;
  log->SetWidth(20);
  *log << name << " " << day << "." << month << "." << year << " " << hour << ". h ";
  if (settings_.SzenUse == 1) *log << "using scenarios!";
  *log << "[end-entry]";
}

// Blends the monthly changes of two neighbouring months linearly over the days, so that the
// scenario does not jump at the turn of a month. The two weights add up to 1 in both branches,
// also on 29 February, where the length of 28 gives 14/28 for each month.
void meteointerpol::ScenarioChangeOfDay(std::int64_t day, std::int64_t month) {
  // Month index from 0: January (1) gives 0 and December (12) gives 11. The offsets below wrap the
  // same way, so December's next month is January and January's previous one is December.
  const auto mi = static_cast<std::size_t>((month + 11) % 12);
  const double d = static_cast<double>(day);
  // Rows count from 1 as in ReadScenarios; element 0 of both vectors stays unused.
  for (int r = 1; r <= settings_.SzenNum; ++r) {
    const auto& c = settings_.scenarioTable[static_cast<std::size_t>(r)];
    double& change = scenarioOfDay[static_cast<std::size_t>(r)];
    if (day > 15) {
      const double D = kMonthDays[mi];
      const auto mn = static_cast<std::size_t>(month % 12);
      // On 20 January D is 31: 26/31 of January's change plus 5/31 of February's. Columns 1 and 2
      // of a row hold x and y, hence the offset of 3 to the months.
      change = (D - d + 15) / D * c[3 + mi] + (d - 15) / D * c[3 + mn];
    } else {
      const auto mp = static_cast<std::size_t>((month + 10) % 12);
      const double G = kMonthDays[mp];
      // On 10 February G is January's 31 days: 6/31 of January's change plus 25/31 of February's.
      change = (16 - d) / G * c[3 + mp] + (d + G - 16) / G * c[3 + mi];
    }
  }
}

// Reads a file only when the month changes; all other steps keep the grid already held.
void meteointerpol::LoadScenarioMonth(std::int64_t month) {
  if (scenarioMonth == month) return;
  scenarioMonth = static_cast<int>(month);
  // The free needs the row range of the grid being dropped, so it must precede the read below,
  // which replaces scenarioRows. The registry entry is released as well before it is registered
  // again for the new matrix.
  FreeMatrix(scenarioGrid, scenarioRows.first, scenarioRows.last, 1, ncols, nrows);
  scenarioGrid = nullptr;
  ReleaseGrid(scenarioGridEntry);
  const std::string& file = settings_.scenarioGridFiles[static_cast<std::size_t>(scenarioMonth)];
  scenarioRows = ReadInputGrid(file, scenarioGrid, true);
  // The reader leaves Ctrl-C at its default action; inside the time loop
  // the menu must answer it.
  ArmInterruptHandler();
  RegisterGrid(scenarioGridEntry, file, scenarioGrid, nullptr, 1, scenarioGridName, 0,
               scenarioRows.first, scenarioRows.last);
}

void meteointerpol::EvaluateSplines() {
  // The first file's surface lands in the result grid itself. The gradient of the second file
  // needs a grid of its own, since CellValue combines both per cell.
  geometry_.EvaluateSpline(0, resultGrid);
  if (HasGradientFile(settings_.method)) geometry_.EvaluateSpline(1, geometry_.SecondResult());
}

void meteointerpol::ReadStepGrid() {
  // The reader ignores Ctrl-C while its file is open; the default action
  // before it would end the run, outputs unwritten, instead of asking.
  const std::string* file = stations_.StepGridFileName();
  if (!file)
    Fatal(*log, error_code::kGridListEmpty,
          "interpolation method 9 (read from grid) no valid grid name was found "
          "(-9999 as input) and no last valid grid name present (i.e., simulation starts, "
          "when input list file contains -9999 only)");
  // Read straight into the result grid: CellValue returns the cell unchanged for this method, and
  // the cell loop then puts the processed value in its place.
  ReadInputGrid(*file, resultGrid, false);
  ArmInterruptHandler();
}

// Gathers once per step what the cells share, so that the parallel rows only read it.
meteointerpol::StepPlan meteointerpol::PlanStep() {
  StepPlan plan;
  const StationFile& f = stations_.File(0);
  const double valid = -settings_.stationNodata;
  // Stations count from 1, and a value is missing when it lies below -N: with N = 9998, -9999 is
  // missing and -9998 is not. The loop stops at the first valid station.
  for (int i = 1; i <= f.stationCount && !plan.anyValid; ++i) plan.anyValid = f.values[i] >= valid;
  // Methods without station files and pure regressions leave with anyValid set and the other
  // members at their defaults.
  if (!UsesStationFiles(settings_.method) || IsPureRegression(settings_.method)) return plan;
  // Once for every cell of the step.
  if (MayShareCommonValue(settings_.method)) plan.shortcut = stations_.TakeCommonValue(plan.common);
  const InterpolationMethod m = settings_.method;
  // InterpolateCells repeats this condition for its idw flag. The two must stay alike, or RowIDW
  // would weight stations gathered for an earlier step.
  if (WeightsEveryCell(m) && !plan.shortcut) {
    const bool rotated = geometry_.Rotated();
    geometry_.StepStations().Gather(rotated ? geometry_.RotatedX(0) : f.x.data(),
                                    rotated ? geometry_.RotatedY(0) : f.y.data(), f.values.data(),
                                    f.stationCount, valid);
  }
  // Thiessen cells take the common value without searching; the cache stays
  // as it is for the next step.
  if (SearchesNearestStation(m) && !(plan.shortcut && m == InterpolationMethod::kThiessen))
    plan.searchNearest = geometry_.NearestStations().ValidSetChanged(
        f.x.data(), f.y.data(), f.values.data(), f.stationCount, valid);
  return plan;
}

// Each thread adds to its own counts, which are merged after the loop, so the rows need no lock.
StepCellCounts meteointerpol::InterpolateCells(const StepPlan& plan) {
  // One weight buffer per thread for the whole step.
  PerThread<std::vector<double>> weights(
      std::vector<double>(static_cast<std::size_t>(stations_.File(0).stationCount) + 1, 0.0));
  const bool nearest = SearchesNearestStation(settings_.method);
  const bool idw = WeightsEveryCell(settings_.method) && !plan.shortcut;
  // Method 1 without a scenario or scaling grid needs nothing but the
  // weighting, the masks and the limits.
  const bool finishIdw =
      settings_.method == InterpolationMethod::kIdw && settings_.SzenUse != 1 && !scalingGrid;
  // Columns count from 1, hence the extra element; without row weighting the buffers stay empty.
  PerThread<std::vector<double>> idwRows(
      std::vector<double>(idw ? static_cast<std::size_t>(ncols) + 1 : 0, 0.0));
  PerThread<StepCellCounts> counts(StepCellCounts{});
  ForEachRow(log, OwnRows(*this), [&](int row) {
    RowScratch scratch;
    scratch.weights = weights.Mine().data();
    // With no valid station at all, every cell is without a value for a reason other than the
    // search radius, so the warning is held back.
    scratch.radiusWarning = radiusWarning != 0 && plan.anyValid;
    if (nearest) scratch.nearest = geometry_.NearestStations().Row(row);
    if (idw) {
      scratch.idw = idwRows.Mine().data();
      RowIDW(row, scratch.idw);
      if (finishIdw) {
        // The row again cell by cell only where a cell has to be named.
        const StepCellCounts rowCounts = FinishIdwRow(row, scratch.idw);
        // Otherwise the row falls through to InterpolateRow, which names the uncovered cells. Its
        // counts then stand for the row and rowCounts is dropped, so no cell counts twice. Doing
        // the row again is harmless, as method 1 takes its values from scratch.idw and not from
        // the result grid.
        if (rowCounts.uncovered == 0 || !scratch.radiusWarning) {
          counts.Mine().Add(rowCounts);
          return;
        }
      }
    }
    counts.Mine().Add(InterpolateRow(row, plan, scratch));
  });
  StepCellCounts total;
  for (const StepCellCounts& c : counts.All()) total.Add(c);
  return total;
}

// Settles the masks, picks the source of the raw value, and then counts, marks and post-processes
// it.
StepCellCounts meteointerpol::InterpolateRow(int row, const StepPlan& plan,
                                             const RowScratch& scratch) const {
  const InterpolationMethod m = settings_.method;
  double* out = resultGrid[row];
  const double* zone = zoneGrid[row];
  const double* regions = mpiRegions ? mpiRegions[row] : nullptr;
  const double* master = hruSwitch && masterHruGrid ? masterHruGrid[row] : nullptr;
  const double rank = processNumber;
  const bool regression = IsPureRegression(m);
  int first = 1, last = 0;
  OwnColumns(row, first, last);
  StepCellCounts counts;
  for (int c = first; c <= last; ++c) {
    // A cell is left out when it has no zone, belongs to another process's region, or is not a
    // master cell while units are switched on.
    if (zone[c] == nodata || (regions && regions[c] != rank) || (master && master[c] == nodata)) {
      out[c] = nodata;
      continue;
    }
    double v;
    // Tested first because PlanStep returns early for pure regressions and fills in no shortcut
    // for them.
    if (regression) {
      // Without a regression: the missing-value marker.
      v = RegressionValue(row, c, geometry_.PlainX()[row][c], geometry_.PlainY()[row][c],
                          elevationGrid[row][c]);
    } else if (plan.shortcut) {
      v = plan.common;
    } else if (m == InterpolationMethod::kIdw && scratch.idw) {
      v = CellIDW(row, c, scratch, "WARNING: ");
    } else if (scratch.nearest) {
      v = methods_.NearestCellValue(row, c, elevationGrid, scratch.nearest[c], plan.searchNearest);
    } else {
      v = CellValue(row, c, scratch);
    }
    // Counts and mark are taken from the raw value, since a missing one is recognised by lying
    // below -N and PostProcess may change it.
    counts.Count(v, settings_);
    if (withoutValue) withoutValue[row][c] = v < -settings_.stationNodata ? 1 : 0;
    out[c] = PostProcess(v, row, c, geometry_.PlainX()[row][c], geometry_.PlainY()[row][c], true);
  }
  return counts;
}

// Does for a whole row of method 1 what InterpolateRow does cell by cell, from the weighting
// already in idw. It leaves idw unchanged, so the row can be repeated.
StepCellCounts meteointerpol::FinishIdwRow(int row, const double* idw) const {
  const double* regions = mpiRegions ? mpiRegions[row] : nullptr;
  const double* master = hruSwitch && masterHruGrid ? masterHruGrid[row] : nullptr;
  int first = 1, last = 0;
  OwnColumns(row, first, last);
  // One loop for each set of masks, without branches, so that it vectorises.
  const auto finish = [&](auto hasRegions, auto hasMaster) {
    const MeteoInputSettings& s = settings_;
    const double N = s.stationNodata, rank = processNumber, noValue = nodata;
    const double scaling = s.scalingFactor, lower = s.lowerLimit, upper = s.upperLimit;
    const double* zone = zoneGrid[row];
    double* out = resultGrid[row];
    std::int64_t uncovered = 0, below = 0, above = 0;
    double lowest = StepCellCounts::kNone, highest = -StepCellCounts::kNone;
    for (int c = first; c <= last; ++c) {
      // The masks are joined with | instead of ||, which evaluates both sides and so adds no
      // branch.
      bool masked = zone[c] == noValue;
      if constexpr (hasRegions) masked = masked | (regions[c] != rank);
      if constexpr (hasMaster) masked = masked | (master[c] == noValue);
      const double v = idw[c];
      const bool valued = !masked && !(v < -N);
      const double scaled = v * scaling;
      // Limits are compared with the scaled value: v = 4 with a scaling factor of 0.5 and a lower
      // limit of 3 gives 2, which counts as below. The test for high excludes low, so a cell
      // enters one count at most.
      const bool low = valued && scaled < lower;
      const bool high = valued && !(scaled < lower) && scaled > upper;
      uncovered += static_cast<std::int64_t>(!masked && v < -N);
      below += static_cast<std::int64_t>(low);
      above += static_cast<std::int64_t>(high);
      lowest = low && scaled < lowest ? scaled : lowest;
      highest = high && scaled > highest ? scaled : highest;
      // Computed for masked cells too and then discarded by the selection below, which keeps the
      // loop free of branches.
      const double limited = s.Limited(v);
      out[c] = masked ? noValue : limited;
    }
    return StepCellCounts{uncovered, below, above, lowest, highest};
  };
  if (withoutValue) {
    // Cells the result leaves out are never read: the mix skips them, and
    // the members of a unit take their master's mark.
    double* marked = withoutValue[row];
    const double N = settings_.stationNodata;
    for (int c = first; c <= last; ++c) marked[c] = idw[c] < -N ? 1 : 0;
  }
  using Yes = std::true_type;
  using No = std::false_type;
  // The mask pointers are the same for the whole row, so the choice among the four loops is made
  // once here.
  if (regions) return master ? finish(Yes{}, Yes{}) : finish(Yes{}, No{});
  return master ? finish(No{}, Yes{}) : finish(No{}, No{});
}

// Weights the row's own columns in one call, from the stations PlanStep gathered for this step.
void meteointerpol::RowIDW(int row, double* out) const {
  int first = 1, last = 0;
  OwnColumns(row, first, last);
  // A row without own columns must not reach the call below, whose cell count would be zero or
  // negative.
  if (last < first) return;
  const MeteoInputSettings& s = settings_;
  IdwParameters p;
  p.stretch = geometry_.Rotated() ? geometry_.Ratio() : 1.0;
  p.code = geometry_.WeightCode();
  p.exponent = s.idwWeight;
  p.radius = s.searchRadius;
  p.missing = Missing();
  // Coordinates and output are shifted by the same first column, so out stays indexed by grid
  // column: columns 5 to 9 give 5 cells, written to out[5] to out[9].
  IdwRow(geometry_.StepStations(), p, geometry_.CoordX()[row] + first,
         geometry_.CoordY()[row] + first, last - first + 1, out + first);
}

// Takes the value from the row buffer when there is one, else weights this cell alone. A null
// warning keeps a cell without a station silent.
double meteointerpol::CellIDW(int row, int column, const RowScratch& scratch,
                              const char* warning) const {
  const double v = scratch.idw ? scratch.idw[column] : FileIDW(0, row, column, scratch.weights);
  // Inside the cell loop the row's entries are kept and written together.
  if (warning && scratch.radiusWarning && v < -settings_.stationNodata)
    *log << warning << " at x=" << geometry_.CoordX()[row][column]
         << ", y=" << geometry_.CoordY()[row][column] << " "
         << "no station within the specified search radius!"
         << "[end-entry]";
  return v;
}

double meteointerpol::FileIDW(int file, int row, int column, double* weights) const {
  const double x = geometry_.CoordX()[row][column], y = geometry_.CoordY()[row][column];
  return geometry_.Rotated() ? AnisotropicIDWValue(file, weights, x, y)
                             : IDWValue(file, weights, x, y);
}

// Returns the raw value of one cell; limits and scaling are left to the caller. Missing input
// shows as a value below -N, and each combining method has to test for it before it calculates.
double meteointerpol::CellValue(int row, int c, const RowScratch& scratch) const {
  double* weights = scratch.weights;
  const MeteoInputSettings& s = settings_;
  const double N = s.stationNodata;
  using enum InterpolationMethod;
  switch (s.method) {
    case kIdw:
      return CellIDW(row, c, scratch, "WARNING: ");
    case kIdwWithRegressionFile:
    case kIdwWithStationRegression: {
      // Without a regression for the step the distance weighting stands alone.
      if (!regression_.Held()) return CellIDW(row, c, scratch, "WARNING:");
      const double R = RegressionValue(row, c, geometry_.PlainX()[row][c],
                                       geometry_.PlainY()[row][c], elevationGrid[row][c]);
      const double I = CellIDW(row, c, scratch, "WARNING:");
      // A fraction of 0.3 with I = 10 and R = 20 gives 3 + 14 = 17. Where no station is in reach
      // the regression stands alone, as the missing-value marker must not enter the mix.
      return I < -N ? R : s.idwFraction * I + (1 - s.idwFraction) * R;
    }
    case kThiessen:
      return NearestStationValue(0, weights, geometry_.PlainX()[row][c],
                                 geometry_.PlainY()[row][c]);
    case kBilinear:
      return BilinearValue(0, row, c, weights, geometry_.CoordX()[row][c],
                           geometry_.CoordY()[row][c]);
    case kBilinearResidualGradient: {
      const double x = geometry_.CoordX()[row][c], y = geometry_.CoordY()[row][c];
      const double b1 = BilinearValue(0, row, c, weights, x, y);
      const double b2 = BilinearValue(1, row, c, weights, x, y);
      // Residual plus gradient times elevation: 5 and -0.01 at 300 give 2. One missing part makes
      // the cell missing, because the marker times an elevation would pass for a value.
      return b1 < -N || b2 < -N ? Missing() : b1 + b2 * elevationGrid[row][c];
    }
    case kSpline: {
      // Holds what EvaluateSplines left for this cell, which the caller has not yet overwritten.
      const double spline = resultGrid[row][c];
      return spline == nodata ? CellIDW(row, c, scratch, nullptr) : spline;
    }
    case kSplineResidualGradient: {
      // Where the spline of a file leaves the cell (outside the mesh, or
      // between the runs a missing station splits), that file's distance
      // weighting stands in: a residual is never taken without its gradient.
      const double s1 = resultGrid[row][c], s2 = geometry_.SecondResult()[row][c];
      const double residual = s1 == nodata ? FileIDW(0, row, c, weights) : s1;
      const double gradient = s2 == nodata ? FileIDW(1, row, c, weights) : s2;
      if (residual < -N || gradient < -N) return Missing();
      return residual + gradient * elevationGrid[row][c];
    }
    case kGridList:
      return resultGrid[row][c];
    case kThiessenWithLapseRate:
      return LapseRateValue(geometry_.PlainX()[row][c], geometry_.PlainY()[row][c],
                            elevationGrid[row][c]);
    default:
      // Pure regressions do not get here, as InterpolateRow handles them itself.
      return Missing();
  }
}

// Runs after the row loop has ended, when every row's cells are final. The marks are copied like
// the results, so that both agree for a unit's cells, and the statistics then read the completed
// grid.
void meteointerpol::CopyHruCellsAndAddStatistics() {
  hruCopy.Apply(resultGrid);
  if (withoutValue) hruCopy.Apply(withoutValue);
  AddStatistics();
}
