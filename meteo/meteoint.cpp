// Set-up and release of an interpolator.
#include "meteo/meteoint.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <new>

#include "framework/diagnostics_log.h"
#include "framework/fatal_error.h"
#include "framework/grid_registry.h"
#include "framework/interrupt_signals.h"
#include "meteo/station_metadata_check.h"
#include "meteo/tsplines.h"

namespace {

// Runs vsnprintf twice, first without a buffer to learn the length, then into a string of that
// size. The argument list can be walked only once, hence the copy. A text of 3 characters gets 4
// bytes, and pop_back drops the terminator; a negative length from a format error ends as an empty
// string.
__attribute__((format(printf, 1, 2))) std::string Format(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  va_list copy;
  va_copy(copy, arguments);
  const int length = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string text(static_cast<std::size_t>(length > 0 ? length : 0) + 1, '\0');
  std::vsnprintf(text.data(), text.size(), format, arguments);
  va_end(arguments);
  text.pop_back();
  return text;
}

}  // namespace

// A failure in Construct leaves as an int, which is also put in errorWord because a constructor
// that throws leaves no object to ask. The inner try is there so that the code thrown for a failed
// allocation still passes through the outer handlers; a throw from a handler is not caught by its
// sibling handlers.
meteointerpol::meteointerpol(int& errorWord, const MeteoInterpolatorArgs& args)
    : RegistryHolder(args.base, args.registry) {
  errorWord = 0;
  try {
    try {
      Construct(args);
    } catch (const std::bad_alloc&) {
      ThrowAllocError(0);
    }
  } catch (int code) {
    errorWord = code;
    throw;
  } catch (...) {
    errorWord = error_code::kNotAnIntCode;
    throw error_code::kNotAnIntCode;
  }
}

meteointerpol::~meteointerpol() = default;

// The order matters: the section has to be read before the result grid is registered, since its
// rows, shape, name and write code follow from the settings. The files are opened last, when the
// method is known to be valid.
void meteointerpol::Construct(const MeteoInterpolatorArgs& args) {
  *log << "file "
       << "meteoint"
       << ", compiled at " << __DATE__ << ", " << __TIME__ << "[end-entry]";
  *log << "DEBUG: initializing interpolator for " << args.inputName << "[end-entry]";
  TakeSettings(args);
  TakeRegistryGrids();
  ReadInterpolationSection();
  RegisterResultGrid();
  if (settings_.ScenarioGrids()) LoadFirstScenarioGrid();
  TakeRecordDate();

  BuildDescription();
  const InterpolationMethod m = settings_.method;
  // An unknown number has been carried this far as an enum value that matches no predicate for a
  // single method. It has to stop here, because OpenFiles would find nothing to open for it and go
  // on.
  if (!IsKnownMethod(m))
    Fatal(*log, error_code::kInterpolationMethod,
          "error! interpolation method has to range from 1..12 (here: ", MethodNumber(m), ")\n",
          methodPlace_, ", interpolation method: ", MethodNumber(m),
          " read, expected a whole number from 1 to 12");
  statistics_.Create(StatisticsContext());
  OpenFiles();
  // This grid is optional: without a registry entry the member keeps its value, and nothing is
  // refused.
  if (const GridHandle scaling = FindRegistered("ScalingGrid_" + name))
    scalingGrid = scaling.Data();
}

// The zone count is the list's size less its unused first element: a list of 4 elements gives 3
// zones. An empty list would give -1, which the maximum raises to 0.
void meteointerpol::TakeSettings(const MeteoInterpolatorArgs& args) {
  name = args.inputName;
  statisticsRegistry = args.statisticsRegistry;
  statisticsCapacity = args.statisticsCapacity;
  resultEntry = args.resultEntry;
  // Codes 1..n after an unused element 0.
  SetListedZones(std::max(0, static_cast<int>(args.listedZones.size()) - 1), args.listedZones);
  startDate = args.start;
  SetEndDate(args.end.year, args.end.month, args.end.day, args.end.hour);
  SetLogInterval(args.logInterval);
  SetMinToIntEnd(args.minToIntEnd);
  zoneGrid = ZoneGridHandle().Data();
  elevationGrid = ElevationModelHandle().Data();
  // Both unit grids are required once the switch is on, but they are looked up only while none has
  // been set.
  if (hruSwitch && !hruGrid) {
    const Grid units = RequireRegistered("HydrologicResponseUnits").Data();
    SetHruGrids(units, RequireRegistered("MasterHydrologicResponseUnits").Data());
  }
}

// Looks for RelCellArea without requiring it first, so that its absence ends in this message and
// not in the registry's general one.
void meteointerpol::TakeRegistryGrids() {
  if (!FindRegistered("RelCellArea"))
    Fatal(*log, error_code::kInputSection,
          "\n-----------------------------------------------------------\n"
          "Kalmo-RVT no longer works without a RelCellArea-Grid.\n"
          "If this message appears, then something is wrong with the code,\n"
          "so please contact the author.\n"
          "-----------------------------------------------------------\n\n");
  SetRelCellArea(RequireRegistered("RelCellArea").Data());
  const Grid x = RequireRegistered("CoordX").Data();
  geometry_.TakeCoordinates(x, RequireRegistered("CoordY").Data());
}

void meteointerpol::RegisterResultGrid() {
  // Process 0 reads the listed grids of method 9 whole.
  const bool whole = ReadsGridList(settings_.method) && processNumber == 0;
  resultFirstRow = whole ? 1 : firstOwnRow;
  resultLastRow = whole ? nrows : lastOwnRow;
  // The spline fills every column of its target rows; every other method
  // the own valid cells alone.
  const RowRange rows{resultFirstRow, resultLastRow};
  // Whole rows are needed where cells outside the own valid ones get written: by the spline, and
  // by process 0 when it reads a complete listed grid.
  resultGrid = whole || NeedsSpline(settings_.method)
                   ? matrix(rows.first, rows.last, 1, ncols, nrows)
                   : NewCellGrid(rows);
  // A cell grid may hold only part of a row, so the fill asks for the columns of each row; running
  // over 1..ncols could write outside the storage.
  const HeldColumns held(resultGrid, ncols);
  for (int r = rows.first; r <= rows.last; ++r) {
    const RowRange columns = held.Of(r);
    for (int c = columns.first; c <= columns.last; ++c) resultGrid[r][c] = nodata;
  }
  RegisterGrid(resultEntry, settings_.resultGridName, resultGrid, nullptr, 1, name,
               settings_.writeCode, resultFirstRow, resultLastRow);
}

// The file list is indexed by month with element 0 unused, so a start in March reads element 3.
// The rows and the registry entry are kept in members because Cleanup needs the same values to
// free and release the grid.
void meteointerpol::LoadFirstScenarioGrid() {
  scenarioMonth = static_cast<int>(startDate.month);
  scenarioGridName = "scenariogrid_" + name;
  const std::string& file = settings_.scenarioGridFiles[static_cast<std::size_t>(scenarioMonth)];
  scenarioRows = ReadInputGrid(file, scenarioGrid, true);
  scenarioGridEntry = FirstFreeGridEntry();
  RegisterGrid(scenarioGridEntry, file, scenarioGrid, nullptr, 1, scenarioGridName, 0,
               scenarioRows.first, scenarioRows.last);
}

// Runs before OpenFiles, so it depends on stations_ already holding the file names. The character
// pointers taken here are borrowed from strings that must stay unchanged until the text is
// formatted.
void meteointerpol::BuildDescription() {
  const char* n = name.c_str();
  const char* zones = ZoneGridHandle().Entry().fileName.c_str();
  const char* control = controlFilePath.c_str();
  const MeteoInputSettings& s = settings_;
  const StationFile& first = ReadsGridList(s.method) ? stations_.GridList() : stations_.File(0);
  const char* file = first.fileName.c_str();
  const int columns = first.additionalColumns;
  const char* second = stations_.File(1).fileName.c_str();
  const int secondColumns = stations_.File(1).additionalColumns;
  const double idwWeight = s.idwWeight, distance = s.searchRadius;
  switch (MethodNumber(s.method)) {
    case 1:
      description = Format(
          "%s interpolated with idw from %s, zones from %s, weighting = %4.1f,  maxentf = %8.0f, "
          "control file %s, additional columns: %d",
          n, file, zones, idwWeight, distance, control, columns);
      break;
    case 2:
      description = Format("%s interpolated with regression from ", n);
      // Passing the description's own characters works because Format returns a new string, and
      // the old one is replaced only after it has been read.
      description =
          Format("%s %s,", description.c_str(), stations_.RegressionRecords().fileName.c_str());
      description =
          Format("%s zones from %s, control file: %s", description.c_str(), zones, control);
      break;
    case 3:
      description = Format(
          "%s interpolated with idw+regression from %s, zones from %s,weighting = %4.1f, "
          "fraction distance: = %4.1f max distance = %8.0f, control file %s, additional "
          "columns: %d",
          n, file, zones, idwWeight, s.idwFraction, distance, control, columns);
      break;
    case 4:
      description = Format(
          "%s interpolated with Thiessen from %s, zones from %s, control file %s, additional "
          "columns: %d",
          n, file, zones, control, columns);
      break;
    case 5:
      description = Format(
          "%s interpolated with bilinear interpolation from %s, zones from %s, control file %s, "
          "additional columns: %d",
          n, file, zones, control, columns);
      break;
    // The text names the gradients first although they come from the second station file, so the
    // arguments run second, then first; method 8 does the same.
    case 6:
      description = Format(
          "%s interpolated with bilinear interpolation of gradients (%s, add. col.: %d) and "
          "residuals (%s, add. col.: %d), linearly combined, zones from %s, control file %s",
          n, second, secondColumns, file, columns, zones, control);
      break;
    case 7:
      description = Format(
          "%s interpolated with bicubic spline interpolation (%s, add. col.: %d), zones from %s, "
          "control file %s",
          n, file, columns, zones, control);
      break;
    case 8:
      description = Format(
          "%s interpolated with bicubic spline interpolation of gradients (%s, add. col.: %d) "
          "and residuals (%s, add. col.: %d), linearly combined, zones from %s, control file %s",
          n, second, secondColumns, file, columns, zones, control);
      break;
    case 9:
      description = Format(
          "%s read in from grids containing already interpolated data (%s, add. col.: %d) zones "
          "from %s, control file %s",
          n, file, columns, zones, control);
      break;
    case 10:
      description = Format(
          "%s interpolated with elevation dependent regression for values taken from %s, "
          "control file %s",
          n, file, control);
      break;
    case 11:
      description = Format(
          "%s interpolated with elevation dependent regression + idw, all values taken from %s, "
          "control file %s",
          n, file, control);
      break;
    case 12:
      description = Format(
          "%s interpolated with Thiessen plus elevation lapserate, all values taken from %s, "
          "control file %s",
          n, file, control);
      break;
    // Reached by unknown numbers, which Construct refuses right after this call.
    default:
      description.clear();
  }
}

// Each call builds a separate context with no progress entry open. An entry begun through one copy
// is therefore unknown to another and has to be ended through the copy that began it.
ReaderContext meteointerpol::Context() const {
  ReaderContext context;
  context.log = log;
  context.inputName = name;
  context.nodata = settings_.stationNodata;
  context.runEnd = endDate;
  return context;
}

// The three conditions are independent: method 3 opens station files and a regression file, method
// 2 the regression file alone, method 9 the grid list alone. The station files come before the
// metadata check, which reads them from stations_.
void meteointerpol::OpenFiles() {
  const InterpolationMethod m = settings_.method;
  if (UsesStationFiles(m)) {
    stations_.OpenStationFiles(startDate);
    CheckStationMetadata();
    SetUpStationGeometry();
  }
  if (UsesRegressionFile(m)) stations_.OpenRegressionFile(startDate);
  if (ReadsGridList(m)) {
    stations_.OpenGridList(startDate);
    // Station 1 of the list places GIF images: its altitude is their cell size.
    const GridListFile& list = stations_.GridList();
    SetGifGeoreference(zoneGrid, list.x[1], list.y[1], list.altitude[1]);
  }
  TakeRecordDate();
}

void meteointerpol::CheckStationMetadata() const {
  const ReaderContext context = Context();
  // Lower left corner, then width and height: 200 columns with a cell size of 500 give a width of
  // 100000.
  const GridRectangle grid{xllcorner, yllcorner, ncols * cellsize, nrows * cellsize};
  const StationMetadataCheck check(context, settings_, grid);
  // The second file of methods 6 and 8 stands at the places of the first.
  for (int k = 0; k < settings_.StationFileCount(); ++k) check.Check(stations_.File(k), k == 0);
}

void meteointerpol::SetUpStationGeometry() {
  // Only the look-up stations are masked by the process regions at set-up.
  if (NeedsLookupStations(settings_.method)) SeekMpiRegions();
  geometry_.SetUp(zoneGrid, mpiRegions);
}

// The flag is set even when no such grid is registered, so the registry is asked only once. A grid
// registered after that first call is not noticed.
void meteointerpol::SeekMpiRegions() {
  if (mpiRegionsSought) return;
  if (const GridHandle regions = FindRegistered("MPIRegions")) SetExchangeGrids(regions.Data());
  mpiRegionsSought = true;
}

// Returns the rows the grid holds, which a caller that had it allocated needs again for freeing
// it. An allocated grid is never read whole, so the scenario grid of method 9 covers the own rows
// like that of any other method.
RowRange meteointerpol::ReadInputGrid(const std::string& fileName, Grid& grid, bool allocate) {
  // Process 0 holds the result grid of method 9 whole; every other grid
  // lies over the own rows.
  const bool whole = ReadsGridList(settings_.method) && !allocate;
  return ReadGrid(fileName, grid, 1, allocate, allocate, 0.0, false, whole, false, false);
}

void meteointerpol::OutputResultGrid() { OutputRegistryGrid(resultEntry); }

// Only region 1 carries coefficients. For another region, or a method without a regression, every
// output is set to the missing marker, so callers never see stale values.
void meteointerpol::GetRegressionCoefficients(int region, double& lowerHeight, double& upperHeight,
                                              double intercepts[4], double gradients[4]) const {
  const bool held = region == 1 && HasRegression(settings_.method);
  const double missing = Missing();
  const RegressionCoefficients& c = regression_.Coefficients();
  lowerHeight = held ? c.lowerInversionHeight : missing;
  upperHeight = held ? c.upperInversionHeight : missing;
  for (std::size_t i = 0; i < 4; ++i) {
    intercepts[i] = held ? c.intercepts[i] : missing;
    gradients[i] = held ? c.gradients[i] : missing;
  }
}

// Starts from a copy of the present coefficients because the lower inversion height is not among
// the arguments and has to survive. Other regions are ignored without a message.
void meteointerpol::SetRegressionCoefficients(int region, const double intercepts[4],
                                              const double gradients[4], double upperHeight) {
  if (region != 1) return;
  RegressionCoefficients c = regression_.Coefficients();
  for (std::size_t i = 0; i < 4; ++i) {
    c.intercepts[i] = intercepts[i];
    c.gradients[i] = gradients[i];
  }
  c.upperInversionHeight = upperHeight;
  regression_.Use(c);
}

// Made on the first call and shared by later ones until Cleanup frees it. It takes its rows from
// the result grid, so RegisterResultGrid has to have run before.
Grid meteointerpol::CellsWithoutValue() {
  if (!withoutValue) {
    // Marked at the own valid cells alone; zeroed as made.
    withoutValue = NewCellGrid({resultFirstRow, resultLastRow});
  }
  return withoutValue;
}

// Each grid is freed with the row bounds it was allocated with, so those members must not change
// in between. The null tests skip grids that were never made, and resetting the pointers keeps a
// second call from freeing them again.
void meteointerpol::Cleanup() {
  *log << "DEBUG: deleting interpolator for " << name << "[end-entry]";
  if (scenarioGrid) {
    FreeMatrix(scenarioGrid, scenarioRows.first, scenarioRows.last, 1, ncols, nrows);
    ReleaseGrid(scenarioGridEntry);
    scenarioGrid = nullptr;
  }
  scenarioOfDay.clear();
  geometry_.Release();
  if (resultGrid) {
    FreeMatrix(resultGrid, resultFirstRow, resultLastRow, 1, ncols, nrows);
    ReleaseGrid(resultEntry);
    resultGrid = nullptr;
  }
  // This grid was never registered, so there is no entry to release.
  if (withoutValue) {
    FreeMatrix(withoutValue, resultFirstRow, resultLastRow, 1, ncols, nrows);
    withoutValue = nullptr;
  }
  statistics_.Finish();
  stations_.CloseList();
  // The base class comes last, after the steps above have used the registry and the grid
  // dimensions.
  modelobject::Cleanup();
}
