#pragma once
// One meteorological input of a run ("precipitation", "temperature", ...):
// its control-file section "[<input name>]", the station files, grid list or
// regression file it is computed from, read record by record, and its result
// grid, registered under the input's name. The first input of a run is the
// model clock: its record date is the date of every step.

#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "framework/control_file_place.h"
#include "framework/hru_copy.h"
#include "framework/registry_holder.h"
#include "framework/row_range.h"
#include "meteo/elevation_regression.h"
#include "meteo/meteo_input_settings.h"
#include "meteo/result_statistics.h"
#include "meteo/station_geometry.h"
#include "meteo/station_methods.h"
#include "meteo/station_set.h"
#include "meteo/step_report.h"

struct StatisticsEntry;

// What the application hands to every interpolator, mostly from its model
// settings.
struct MeteoInterpolatorArgs {
  // The log, the expanded control file (its name is also shown in the
  // input's description), output formats, directories, the domain and
  // HRUs; and the registry, which the interpolator holds.
  ModelObjectArgs base;
  GridEntry* registry = nullptr;
  StatisticsEntry* statisticsRegistry = nullptr;
  int statisticsCapacity = 0;
  std::string inputName;
  // The registry entry the application reserved for the result grid.
  int resultEntry = 0;
  // The codes of [output_list].
  std::vector<int> listedZones;

  ModelDate start, end;
  int logInterval = 1;
  StepEndShift minToIntEnd;
};

class meteointerpol final : public RegistryHolder {
 public:
  // Errors are thrown as int, after errorWord has been set to the code
  // (103 for any other exception).
  meteointerpol(int& errorWord, const MeteoInterpolatorArgs& args);
  ~meteointerpol() override;

  void Cleanup() override;
  void SetRadiusWarning(int enabled) { radiusWarning = enabled; }
  // The model step in minutes, which every record must follow the one
  // before by; known once the sub-models are built.
  void SetModelStep(int stepMinutes) { stations_.SetStep(stepMinutes, minToIntEnd == 0); }
  void GetDate(std::int64_t& hour, std::int64_t& day, std::int64_t& month,
               std::int64_t& year) const;
  // Advances every file by one record.
  void ReadNextRecord();
  int IsEndOfInput() const { return stations_.EndOfInput() ? 1 : 0; }
  // The next advance ends the input: the run ends after the current step.
  void EndAtCurrentDate();
  void FlushStatistics() { statistics_.Flush(); }
  // At the end of the run: what the section's limits replaced over it.
  void ReportLimitsOfTheRun() const { report_.LimitsOfTheRun(*log); }
  // Back to the start date; the next advance reads the start record again.
  void Rewind();
  // Whether the data hold no record after the current one.
  bool DataEndWithCurrentRecord() { return stations_.DataEndWithCurrentRecord(); }
  void ReadInterpolationSection();
  void OutputResultGrid();

  // --- the step ----------------------------------------------------------------
  // Computes the result grid for the model date, which the current record
  // must carry (else 52).
  void InterpolateTimeStep(std::int64_t hour, std::int64_t day, std::int64_t month,
                           std::int64_t year);
  void InterpolateTimeStep(const ModelDate& date) {
    InterpolateTimeStep(date.hour, date.day, date.month, date.year);
  }
  // The input's value at a point for the current record, post-processed
  // without the scaling grid; the no-value marker when nothing is found.
  // weights: station count + 1 doubles, overwritten.
  double InterpolateAtPoint(double* weights, double x, double y, double z);

  // The change of the scenario at a cell or position.
  double ScenarioValue(int row, int column, double x, double y) const;
  // The station-based methods (see StationMethods); weights as for
  // InterpolateAtPoint.
  double IDWValue(int file, double* weights, double x, double y) const {
    return methods_.IDWValue(file, weights, x, y);
  }
  double AnisotropicIDWValue(int file, double* weights, double x, double y) const {
    return methods_.AnisotropicIDWValue(file, weights, x, y);
  }
  double NearestStationValue(int file, double* weights, double x, double y) const {
    return methods_.NearestStationValue(file, weights, x, y);
  }
  double LapseRateValue(double x, double y, double z) const {
    return methods_.LapseRateValue(x, y, z);
  }
  double BilinearValue(int file, int row, int column, double* weights, double x, double y) const {
    return methods_.BilinearValue(file, row, column, weights, x, y);
  }

  // --- the elevation-dependent regression -----------------------------------
  // The value at altitude z; the trend plane applies at a cell's position.
  double RegressionValue(int /*row*/, int /*column*/, double x, double y, double z) const {
    return regression_.Value(x, y, z, nodata);
  }
  // Methods 10 and 11: the regression of the step from the file's values.
  void ComputeEDRRegression(int file) { regression_.Fit(stations_.File(file)); }
  const RegressionCoefficients& Regression() const { return regression_.Coefficients(); }
  // Coefficients changed elsewhere (the precipitation correction).
  void UseRegression(const RegressionCoefficients& c) { regression_.Use(c); }

  // The regression of region 1 (the only one); elements 1..3 of the arrays.
  // Inputs without a regression give the missing-value marker everywhere.
  void GetRegressionCoefficients(int region, double& lowerHeight, double& upperHeight,
                                 double intercepts[4], double gradients[4]) const;
  void SetRegressionCoefficients(int region, const double intercepts[4], const double gradients[4],
                                 double upperHeight);

  // The zone grid the result is masked by.
  Grid ZoneGrid() const { return zoneGrid; }

  // The section as read; fixed for the run.
  const MeteoInputSettings& Settings() const { return settings_; }
  InterpolationMethod Method() const { return settings_.method; }
  // The station geometry: anisotropy, coordinate grids, look-up stations,
  // station mesh.
  const StationGeometry& Geometry() const { return geometry_; }

  // The station files, grid list and regression file and their records.
  const StationSet& Stations() const { return stations_; }
  // The current values of station file k, 1..n, which the precipitation
  // correction scales in place before the step.
  double* CorrectableStationValues(int k) { return stations_.Values(k); }

  // --- grids -----------------------------------------------------------------
  int ResultEntry() const { return resultEntry; }
  Grid ResultGrid() const { return resultGrid; }
  Grid ScalingGrid() const { return scalingGrid; }
  // The month whose scenario grid is loaded, and its registry entry.
  int ScenarioMonth() const { return scenarioMonth; }
  int ScenarioGridEntry() const { return scenarioGridEntry; }

  // The input's description, also the name of its zone statistics.
  const std::string& Description() const { return description; }
  // Cells of the last step that had no station value to interpolate from.
  std::int64_t UncoveredCells() const { return report_.Cells().uncovered; }
  // From the next step on, marks the cells that had no station value to
  // interpolate from with 1 (their result is what the limits made of the
  // no-value marker), the others with 0, over the result grid's rows; the
  // same grid on every call. Only the inputs a mix asks for keep it.
  Grid CellsWithoutValue();

  // The missing-value marker -N-1.
  double Missing() const { return settings_.Missing(); }

 protected:
  std::string AllocationOwner() const override { return "the meteorological input " + name; }
  GridProvider ProviderOfOwnGrids() const override {
    return {GridSource::kInterpolation, "the interpolation of [" + name + "]"};
  }

 private:
  // What the file readers name in their messages.
  ReaderContext Context() const;
  // The framework's current record date follows the station set's.
  void TakeRecordDate() { SetCurrentDate(stations_.RecordDate()); }
  void Construct(const MeteoInterpolatorArgs& args);
  void TakeSettings(const MeteoInterpolatorArgs& args);
  void TakeRegistryGrids();
  void RegisterResultGrid();
  void LoadFirstScenarioGrid();
  void BuildDescription();
  void OpenFiles();
  // Names, places and altitudes of the stations, and stations far outside
  // the grid.
  void CheckStationMetadata() const;

  // The section, read line by line; lines read whole: the station files and
  // the method's own line.
  MeteoInputSettings ReadSection();
  void ReadStationFileLines(MeteoInputSettings& s);
  void ReadMethodLine(MeteoInputSettings& s);
  void ReadScenarios(MeteoInputSettings& s);
  // upperAt: where the upper limit was read.
  void RequireOrderedLimits(const MeteoInputSettings& s, std::size_t upperAt) const;
  // label names the line for a label watch (framework/label_watch.h).
  std::string ReadWholeLine(std::string_view label);
  // The line ReadWholeLine read last, for the refusals of its values.
  ControlFileLine WholeLineRead() const { return {controlFile.Path(), wholeLineAt_}; }
  int wholeLineAt_ = 0;
  // Refuses the method's own line (49), naming the section, the line read
  // and what it should hold: a line left out shifts the next one into it.
  [[noreturn]] void RefuseMethodLine(std::string_view message, std::string_view label,
                                     std::string_view line, std::string_view expected) const;
  // Reads a number of a line of its own and returns where it stood and the
  // word read, for a check made further on; label ends in " in ".
  std::string ReadPlacedValue(double& value, std::string_view label);
  // Where the interpolation method stands, for the refusal of one outside
  // 1..12 once the result grid is registered.
  std::string methodPlace_;

  // Zone statistics of the result grid.
  ResultStatisticsContext StatisticsContext();
  ResultStatistics statistics_;
  // Reads a grid file of the input (a listed grid, a monthly scenario grid):
  // allocating a grid over the own rows, or into the result grid held whole
  // by process 0.
  RowRange ReadInputGrid(const std::string& fileName, Grid& grid, bool allocate);
  // Columns of a row this process computes.
  void OwnColumns(int row, int& first, int& last) const {
    const RowRange columns = ValidColumns(rowExtent, row, ncols);
    first = columns.first;
    last = columns.last;
  }
  // Everything the station-based methods need of the stations' positions,
  // fixed for the run.
  void SetUpStationGeometry();
  // "MPIRegions", looked up once.
  void SeekMpiRegions();

  // --- the step ------------------------------------------------------------
  struct StepPlan {
    // The all-equal shortcut and its value (the marker when no station has one).
    bool shortcut = false;
    double common = 0;
    // Methods 4 and 12: the valid stations differ from those the nearest
    // stations were found among; every cell searches again.
    bool searchNearest = false;
    // Whether the first file has any valid value in the step.
    bool anyValid = false;
  };
  void CheckStepDate(std::int64_t hour, std::int64_t day, std::int64_t month,
                     std::int64_t year) const;
  void LogStep(std::int64_t hour, std::int64_t day, std::int64_t month, std::int64_t year);
  // Column 15 of the scenario table: the change of the day.
  void ScenarioChangeOfDay(std::int64_t day, std::int64_t month);
  void LoadScenarioMonth(std::int64_t month);
  void EvaluateSplines();
  void ReadStepGrid();
  StepPlan PlanStep();
  // The parallel region over the own rows; returns what became of the
  // cells' values.
  StepCellCounts InterpolateCells(const StepPlan& plan);
  // What a thread's row works with: the weight buffer, the row's cached
  // nearest stations (methods 4 and 12), the row's distance weighting
  // (methods 1, 3 and 11), each null when the method needs none; whether
  // a cell without a station within the search radius is named (not when
  // the step has no station value at all: the step's entry says so).
  struct RowScratch {
    double* weights = nullptr;
    std::int32_t* nearest = nullptr;
    double* idw = nullptr;
    bool radiusWarning = false;
  };
  StepCellCounts InterpolateRow(int row, const StepPlan& plan, const RowScratch& scratch) const;
  void AddStatistics();
  double CellValue(int row, int column, const RowScratch& scratch) const;
  // The distance weighting of the first file at the coordinate-grid position;
  // the warning's text before " at x=".
  double CellIDW(int row, int column, const RowScratch& scratch, const char* warning) const;
  // Methods 1, 3 and 11: the distance weighting of every own column of the row.
  void RowIDW(int row, double* out) const;
  // Method 1 without a scenario or scaling grid after RowIDW: the masks and
  // limits of every own column of the row.
  StepCellCounts FinishIdwRow(int row, const double* idw) const;
  // The distance weighting of station file k at the cell's coordinate-grid
  // position, without warning.
  double FileIDW(int file, int row, int column, double* weights) const;
  double PostProcess(double v, int row, int column, double x, double y, bool scalingGridToo) const;
  void CopyHruCellsAndAddStatistics();
  // Rows of a grid this process holds.
  static bool Holds(Grid grid, int row) { return grid && grid[row]; }

  MeteoInputSettings settings_;
  // Column 15 of the scenario table: the change of the current day, rows
  // 1..SzenNum.
  std::vector<double> scenarioOfDay;
  ModelDate startDate;
  int radiusWarning = 0;
  int resultFirstRow = 0, resultLastRow = 0;
  Grid elevationGrid = nullptr;
  Grid zoneGrid = nullptr;
  bool mpiRegionsSought = false;
  // Members of hydrologic response units and their masters, found on the
  // first step.
  HruCopy hruCopy;
  std::string scenarioGridName;
  Grid scenarioGrid = nullptr;
  RowRange scenarioRows{1, 0};
  StatisticsEntry* statisticsRegistry = nullptr;
  int statisticsCapacity = 0;
  int resultEntry = 0;
  Grid resultGrid = nullptr;
  Grid withoutValue = nullptr;
  Grid scalingGrid = nullptr;
  int scenarioMonth = 0;
  int scenarioGridEntry = 0;
  std::string description;
  StepReport report_{settings_, name};
  ElevationRegression regression_{settings_};
  StationSet stations_{settings_, regression_};
  StationGeometry geometry_{*this, stations_.Files(), settings_};
  StationMethods methods_{stations_.Files(), settings_, geometry_};
};
