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
#include "meteo/tsplines.h"

namespace {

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

// The base's share of the settings: the domain and the registry.
ModelObjectArgs BaseArgsOf(const MeteoInterpolatorArgs& args) {
  ModelObjectArgs base = args.base;
  GridDomain& d = base.domain;
  d.ncols = args.ncols;
  d.nrows = args.nrows;
  d.firstOwnRow = args.firstOwnRow;
  d.lastOwnRow = args.lastOwnRow;
  d.xllcorner = args.xllcorner;
  d.yllcorner = args.yllcorner;
  d.cellsize = args.cellsize;
  d.rowExtent = args.rowExtent;
  d.zoneTable = args.zoneTable;
  d.zoneCodeMap = args.zoneCodeMap;
  d.nzones = args.nzones;
  d.maxZoneCode = args.maxZoneCode;
  base.grids = args.grids;
  return base;
}

}  // namespace

meteointerpol::meteointerpol(int& errorWord, const MeteoInterpolatorArgs& args)
    : modelobject(BaseArgsOf(args)) {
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

  const std::int64_t missing = -std::int64_t{settings_.nodataInteger} - 1;
  for (StationFile* file :
       {&stationFiles[0], &stationFiles[1], static_cast<StationFile*>(&gridList)})
    file->recordDate = ModelDate{missing, missing, missing, missing};
  currentDate = ModelDate{missing, missing, missing, missing};
  endOfInput = 0;

  BuildDescription();
  const InterpolationMethod m = settings_.method;
  if (!IsKnownMethod(m))
    Fatal(*log, error_code::kInterpolationMethod,
          "error! interpolation method has to range from 1..12 (here: ", MethodNumber(m), ")\n");
  statistics_.Create(StatisticsContext());
  if (UsesStationFiles(m)) OpenStationFiles();
  if (UsesRegressionFile(m)) OpenRegressionFile();
  if (ReadsGridList(m)) OpenGridList();
  if (const int i = FindGrid("ScalingGrid_" + name)) scalingGrid = grids[i].grid;
}

void meteointerpol::TakeSettings(const MeteoInterpolatorArgs& args) {
  name = args.inputName;
  statisticsRegistry = args.statisticsRegistry;
  statisticsCapacity = args.statisticsCapacity;
  resultEntry = args.resultEntry;
  listedZones = args.listedZones;
  // Codes 1..n after an unused element 0.
  listedZoneCount = std::max(0, static_cast<int>(listedZones.size()) - 1);
  startDate = args.start;
  SetEndDate(args.end.year, args.end.month, args.end.day, args.end.hour);
  logInterval = args.logInterval;
  SetMinToIntEnd(args.minToIntEnd);
  zoneGrid = grids[1].grid;
  elevationGrid = grids[2].grid;
  if (hruSwitch && !hruGrid) {
    hruGrid = grids[RequireGrid("HydrologicResponseUnits")].grid;
    masterHruGrid = grids[RequireGrid("MasterHydrologicResponseUnits")].grid;
  }
}

void meteointerpol::TakeRegistryGrids() {
  if (!FindGrid("RelCellArea"))
    Fatal(*log, error_code::kInputSection,
          "\n-----------------------------------------------------------\n"
          "Kalmo-RVT no longer works without a RelCellArea-Grid.\n"
          "If this message appears, then something is wrong with the code,\n"
          "so please contact the author.\n"
          "-----------------------------------------------------------\n\n");
  relCellArea = grids[RequireGrid("RelCellArea")].grid;
  const Grid x = grids[RequireGrid("CoordX")].grid;
  geometry_.TakeCoordinates(x, grids[RequireGrid("CoordY")].grid);
}

void meteointerpol::RegisterResultGrid() {
  // Process 0 reads the listed grids of method 9 whole.
  const bool whole = ReadsGridList(settings_.method) && processNumber == 0;
  resultFirstRow = whole ? 1 : firstOwnRow;
  resultLastRow = whole ? nrows : lastOwnRow;
  resultGrid = matrix(resultFirstRow, resultLastRow, 1, ncols, nrows);
  for (int r = resultFirstRow; r <= resultLastRow; ++r)
    for (int c = 1; c <= ncols; ++c) resultGrid[r][c] = nodata;
  RegisterGrid(resultEntry, settings_.resultGridName, resultGrid, nullptr, 1, name,
               settings_.writeCode, resultFirstRow, resultLastRow);
}

void meteointerpol::LoadFirstScenarioGrid() {
  scenarioMonth = static_cast<int>(startDate.month);
  scenarioGridName = "scenariogrid_" + name;
  const std::string& file = settings_.scenarioGridFiles[static_cast<std::size_t>(scenarioMonth)];
  scenarioRows = ReadInputGrid(file, scenarioGrid, true);
  scenarioGridEntry = FirstFreeGridEntry();
  RegisterGrid(scenarioGridEntry, file, scenarioGrid, nullptr, 1, scenarioGridName, 0,
               scenarioRows.first, scenarioRows.last);
}

void meteointerpol::BuildDescription() {
  const char* n = name.c_str();
  const char* zones = grids[1].fileName.c_str();
  const char* control = controlFilePath.c_str();
  const MeteoInputSettings& s = settings_;
  const StationFile& first = ReadsGridList(s.method) ? gridList : stationFiles[0];
  const char* file = first.fileName.c_str();
  const int columns = first.additionalColumns;
  const char* second = stationFiles[1].fileName.c_str();
  const int secondColumns = stationFiles[1].additionalColumns;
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
      description = Format("%s %s,", description.c_str(), regressionFile.fileName.c_str());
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
    default:
      description.clear();
  }
}

StationFile& meteointerpol::StationSlot(int k) {
  if (ReadsGridList(settings_.method)) return gridList;
  return stationFiles[static_cast<std::size_t>(k)];
}

ReaderContext meteointerpol::Context() const {
  ReaderContext context;
  context.log = log;
  context.inputName = name;
  context.nodata = settings_.stationNodata;
  return context;
}

void meteointerpol::ReadStationDescription(int k) { StationSlot(k).ReadDescription(Context()); }

void meteointerpol::FindStartDate(int k) {
  stationFiles[static_cast<std::size_t>(k)].FindStartDate(Context(), startDate);
}

void meteointerpol::FindGridListStartDate() { gridList.FindListStartDate(Context(), startDate); }

void meteointerpol::FindRegressionStartDate(int) {
  const RegressionFile::Record start = regressionFile.FindStartDate(Context(), startDate);
  currentDate = start.date;
  regression_.Take(start);
}

void meteointerpol::OpenStationFiles() {
  for (int k = 0; k < settings_.StationFileCount(); ++k) {
    ReadStationDescription(k);
    if (k == 1) CompareStationFiles();
    FindStartDate(k);
    stationFiles[static_cast<std::size_t>(k)].SizeBlock();
  }
  SetUpStationGeometry();
  currentDate = stationFiles[0].recordDate;
}

void meteointerpol::SetUpStationGeometry() {
  // Only the look-up stations are masked by the process regions at set-up.
  if (NeedsLookupStations(settings_.method)) SeekMpiRegions();
  geometry_.SetUp(zoneGrid, mpiRegions);
}

void meteointerpol::SeekMpiRegions() {
  if (mpiRegionsSought) return;
  if (const int i = FindGrid("MPIRegions")) mpiRegions = grids[i].grid;
  mpiRegionsSought = true;
}

void meteointerpol::CompareStationFiles() const {
  const StationFile& first = stationFiles[0];
  const StationFile& second = stationFiles[1];
  if (second.stationCount != first.stationCount)
    Fatal(*log, error_code::kInputData,
          "\n------- Error 73 in Interpolation input data ---------\n",
          "meteorological station files ", second.fileName, " \nand ", first.fileName,
          " contain a different number of stations \n(", second.stationCount, " and ",
          first.stationCount, ", resp.)\n",
          "these data has to be identical in both files for interpolation method 6\n",
          "------- Program terminated due to input data error ---------\n\n");
  for (int i = 1; i <= first.stationCount; ++i) {
    const auto s = static_cast<std::size_t>(i);
    if (first.altitude[s] == second.altitude[s] && first.x[s] == second.x[s] &&
        first.y[s] == second.y[s])
      continue;
    Fatal(*log, error_code::kInputData,
          "\n------- Error 73 in Interpolation input data ---------\n",
          "Altitude and/or coordinates of station ", i,
          " are different in\nmeteorological station files ", second.fileName,
          "\nH: ", second.altitude[s], ",\tX: ", second.x[s], "\tY: ", second.y[s], "\nand\n",
          first.fileName, "\nH: ", first.altitude[s], ",\tX: ", first.x[s], "\tY: ", first.y[s],
          "\n", "These data has to be identical in both files for interpolation method 6\n",
          "------- Program terminated due to input data error ---------\n\n");
  }
}

void meteointerpol::OpenRegressionFile() {
  FindRegressionStartDate(1);
  regressionFile.SizeBlock();
}

void meteointerpol::OpenGridList() {
  ReadStationDescription(0);
  FindGridListStartDate();
  // Station 1 of the list places GIF images: its altitude is their cell size.
  SetGifGeoreference(zoneGrid, gridList.x[1], gridList.y[1], gridList.altitude[1]);
  gridList.allEqual = 0;
  currentDate = gridList.recordDate;
}

RowRange meteointerpol::ReadInputGrid(const std::string& fileName, Grid& grid, bool allocate) {
  // Process 0 holds the result grid of method 9 whole; every other grid
  // lies over the own rows.
  const bool whole = ReadsGridList(settings_.method) && !allocate;
  return ReadGrid(fileName, grid, 1, allocate, allocate, 0.0, false, whole, false, false);
}

void meteointerpol::OutputResultGrid() { OutputRegistryGrid(resultEntry); }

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
  statistics_.Finish();
  gridList.CloseList(Context());
  modelobject::Cleanup();
}
