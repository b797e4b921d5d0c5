#pragma once
// One meteorological input of a run ("precipitation", "temperature", ...):
// its control-file section "[<input name>]", the station files, grid list or
// regression file it is computed from, read record by record, and its result
// grid, registered under the input's name. The first input of a run is the
// model clock: its record date is the date of every step.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "framework/modelobject.h"
#include "meteo/grid_list_file.h"
#include "meteo/regression_file.h"
#include "meteo/station_file.h"

struct StatisticsEntry;
class zonalstatistic;

// What the application hands to every interpolator, mostly from its model
// settings.
struct MeteoInterpolatorArgs {
  // The log, the expanded control file (its name is also shown in the
  // input's description), output formats, directories, MPI lists and HRUs.
  ModelObjectArgs base;
  StatisticsEntry* statisticsRegistry = nullptr;
  int statisticsCapacity = 0;
  std::string inputName;
  // The registry entry the application reserved for the result grid.
  int resultEntry = 0;
  GridEntry* grids = nullptr;

  int ncols = 0, nrows = 0, firstOwnRow = 0, lastOwnRow = 0;
  double xllcorner = 0, yllcorner = 0, cellsize = 0;
  const std::vector<RowExtent>* rowExtent = nullptr;
  ZoneRecord* zoneTable = nullptr;
  const std::vector<int>* zoneCodeMap = nullptr;
  int nzones = 0, maxZoneCode = 0;
  // The codes of [output_list].
  std::vector<int> listedZones;
  // The run's regression regions.
  const std::vector<int>* regionCodeMap = nullptr;
  int regionCount = 0, maxRegionCode = 0;
  const RegionRecord* regionTable = nullptr;

  ModelDate start, end;
  int logInterval = 1;
  double minToIntEnd = 0;  // minutes
};

class meteointerpol : public modelobject {
 public:
  // Methods and what they are computed from: 1 idw, 3 idw + regression file,
  // 4 Thiessen, 5 bilinear, 7 bicubic spline, 10 and 11 regression from the
  // station values (11 with idw), 12 Thiessen with a lapse rate, all from one
  // station file; 6 and 8 bilinear and spline from a residual and a gradient
  // file; 2 the regression file alone; 9 grids named by a grid list.
  static constexpr int kFirstMethod = 1;
  static constexpr int kLastMethod = 12;

  // Errors are thrown as int, after errorWord has been set to the code
  // (103 for any other exception).
  meteointerpol(int& errorWord, const MeteoInterpolatorArgs& args);

  void Cleanup() override;
  virtual void SetRadiusWarning(int enabled) { radiusWarning = enabled; }
  virtual void SetMinToIntEndHours(double hours) { minToIntEndHours = hours; }
  virtual void GetDate(std::int64_t& hour, std::int64_t& day, std::int64_t& month,
                       std::int64_t& year) const;
  // Advances every file by one record.
  virtual void ReadNextRecord();
  virtual int IsEndOfInput() const { return endOfInput; }
  // The next advance ends the input: the run ends after the current step.
  virtual void EndAtCurrentDate();
  virtual void FlushStatistics();
  // Back to the start date; the next advance reads the start record again.
  virtual void Rewind();
  virtual void ReadStationBlock(int k);
  virtual void ReadRegressionBlock(int j);
  virtual void NextStationRecord(int k);
  virtual void NextGridListEntry();
  virtual void NextRegressionRecord(int j);
  virtual void ReadInterpolationSection();
  // The header of station file k (the grid list for method 9).
  virtual void ReadStationDescription(int k);
  virtual void FindStartDate(int k);
  virtual void FindGridListStartDate();
  virtual void FindRegressionStartDate(int j);
  virtual void OutputResultGrid();

  // The regression of region 1 (the only one); elements 1..3 of the arrays.
  // Inputs without a regression give the missing-value marker everywhere.
  void GetRegressionCoefficients(int region, double& lowerHeight, double& upperHeight,
                                 double intercepts[4], double gradients[4]) const;
  void SetRegressionCoefficients(int region, const double intercepts[4], const double gradients[4],
                                 double upperHeight);

  // --- section values --------------------------------------------------------
  int interpolationMethod = 0;
  int stationFileCount = 1;
  std::string resultGridName;
  int writeCode = 0;
  double scalingFactor = 1;
  std::string statisticFileName;
  int statisticCode = 0;
  // The station nodata value N: valid values lie in [-N, N], -N-1 marks a
  // missing one.
  double stationNodata = 9999;
  int nodataInteger = 9999;
  double idwWeight = 0;
  double idwFraction = 0;
  // Held squared when the IDW weight is exactly 2.
  double maximumDistance = 0;
  // In degrees as read; the station geometry turns it into radians.
  double anisotropySlope = 0;
  double anisotropyRatio = 1;
  double lowerLimit = 0, lowerReplacement = 0, upperLimit = 0, upperReplacement = 0;
  // Methods 10 and 11; method 12 keeps its inversion height in upperInversion.
  double lowerInversion = 0, upperInversion = 0, tolerance = 0, clusterRange = 0;
  int overlap = 0;
  // Method 12's lapse rate, or the fixed lapse rate above the upper
  // inversion of methods 10 and 11 (-9999 when not given).
  double lapseRate = 0;
  double fixedUpperLapseRate = 0;
  std::string lapseRateType;
  int precipitationType = 0;
  // Scenarios: SzenUse 1 switches them on. SzenMeth 5 and 6 take a grid per
  // month (files 1..12), any other SzenMeth the table of rows 1..SzenNum:
  // x, y and the twelve monthly changes in columns 1..14, the change of the
  // day in column 15.
  int SzenUse = 0, SzenMeth = 0, SzenNum = 0;
  std::array<std::string, 13> scenarioGridFiles;
  std::vector<std::array<double, 16>> scenarioTable;

  // --- files and records -----------------------------------------------------
  std::array<StationFile, 2> stationFiles;
  GridListFile gridList;
  RegressionFile regressionFile;
  ModelDate startDate;
  int endOfInput = 0;
  int radiusWarning = 0;

  // --- the regression (one region) -------------------------------------------
  std::array<double, 4> intercepts{}, gradients{};
  double lowerInversionHeight = 0, upperInversionHeight = 0;
  double trendConstant = 0, trendX = 0, trendY = 0;

  // --- grids -----------------------------------------------------------------
  int resultEntry = 0;
  Grid resultGrid = nullptr;
  int resultFirstRow = 0, resultLastRow = 0;
  Grid elevationGrid = nullptr;
  Grid zoneGrid = nullptr;
  Grid coordX = nullptr, coordY = nullptr;
  int rotatedXEntry = -1, rotatedYEntry = -1;
  Grid scalingGrid = nullptr;
  std::string scenarioGridName;
  int scenarioMonth = 0;
  int scenarioGridEntry = 0;
  Grid scenarioGrid = nullptr;

  // The input's description, also the name of its zone statistics.
  std::string description;
  StatisticsEntry* statisticsRegistry = nullptr;
  int statisticsCapacity = 0;
  zonalstatistic* statistic = nullptr;

  const std::vector<int>* regionCodeMap = nullptr;
  int regionCount = 0, maxRegionCode = 0;
  const RegionRecord* regionTable = nullptr;

 protected:
  // What the file readers name in their messages.
  ReaderContext Context() const;

 private:
  void Construct(const MeteoInterpolatorArgs& args);
  void TakeSettings(const MeteoInterpolatorArgs& args);
  void TakeRegistryGrids();
  void RegisterResultGrid();
  void LoadFirstScenarioGrid();
  void BuildDescription();
  void OpenStationFiles();
  void CompareStationFiles() const;
  void OpenRegressionFile();
  void OpenGridList();
  // A regression record's coefficients become the current regression.
  void TakeRegression(const RegressionFile::Record& record);
  // The file behind station slot k: the grid list for method 9.
  StationFile& StationSlot(int k);

  // Section lines read whole: the station files and the method's own line.
  void ReadStationFileLines();
  void ReadMethodLine();
  void ReadScenarios();
  std::string ReadWholeLine();

  // Zone statistics of the result grid: created, flushed and finished here.
  void CreateZoneStatistics();
  void FinishZoneStatistics();
  // Everything the station-based methods need of the stations' positions,
  // fixed for the run.
  void SetUpStationGeometry();
  // Reads a grid file of the input (a listed grid, a monthly scenario grid).
  void ReadInputGrid(const std::string& fileName, Grid& grid, bool allocate);

  bool UsesStationFiles() const;
  bool UsesRegressionFile() const { return interpolationMethod == 2 || interpolationMethod == 3; }
};
