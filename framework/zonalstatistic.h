#pragma once
// A zone statistics table: per time step the owner's cell values become one
// value per zone and one for the whole area, one row per output interval,
// written tab-separated. Rows are buffered (up to 2 MiB, the buffer growing
// with the rows held) and appended when the buffer fills and at the end of
// the run.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "framework/model_types.h"
#include "framework/statistics_registry.h"
#include "framework/zone_runs.h"

class DiagnosticsLog;

class zonalstatistic {
 public:
  static constexpr int kOff = -1;
  static constexpr std::int64_t kBufferBytes = 2097152;
  // Rows of a table that holds the total only.
  static constexpr int kTotalOnlyRows = 43690;
  // With this many decimals or more values print as "%.6g".
  static constexpr int kGeneralFormatDecimals = 99;

  // code: type x 1000 + interval; below 1001 the table is off. fileName is
  // the owner's name, completed in place by the output directory. Listed
  // codes are 1-based and must ascend in the order of the zones. failure
  // becomes 0, or 1 when the table cannot be built (logged).
  zonalstatistic(int& failure, DiagnosticsLog* log, StatisticsEntry* registry, int capacity,
                 ConstGrid weightGrid, int rows, int columns, ZoneRecord* zones, int nzones,
                 int code, int decimals, std::string& fileName, const std::string* outputDirectory,
                 int listedCount, const std::vector<int>& listedCodes);
  virtual ~zonalstatistic();
  zonalstatistic(const zonalstatistic&) = delete;
  zonalstatistic& operator=(const zonalstatistic&) = delete;

  void FlushRows();

  // Adds one cell with weight w to zone; its weight-grid value, where there
  // is one, multiplies the weight. Not thread-safe: callers serialise.
  void AddCellValue(int row, int column, int zone, double x, double w) {
    if (type == kOff) return;
    Add(zones[zone], row, column, x, w);
  }
  // Adds the cells of every zone's runs with their values and weight w, as
  // AddCellValue would row by row; zones in parallel.
  void AddZoneRuns(const ZoneRuns& runs, ConstGrid values, double w);

  // Counts a step of the row's interval and clears the zone sums.
  void BeginStep();
  // Clears the zone sums without counting a step: an owner that adds its
  // cells anew in every sub-step keeps the last sub-step's sums, while the
  // step counts once.
  void ClearStepSums();
  // reduce above 0: the zone sums are first combined over all processes
  // (collective); only process 0 goes on to keep rows.
  void EndStep(std::int64_t year, std::int64_t month, std::int64_t day, std::int64_t hour,
               int reduce);
  // Process 0 writes the three header lines and enters the table in the
  // first free registry entry below capacity. Returns that entry, -1 when
  // none was taken (or on other processes, or when the table is off).
  virtual int WriteHeader(const std::string& statisticName, const std::string& moduleName,
                          StatisticsEntry* registry, int capacity);
  // Appends the rows held and releases the row buffer; the table is off
  // afterwards. The arrays shared with the registry live as long as the
  // table, so that no entry ever points at released memory.
  void Finish();

  // The total becomes the mean of the zones' values weighted by their
  // shares, for a table whose records are not sums over the zones' cells: a
  // value a zone holds as a whole (a subbasin's runoff, a concentration).
  // Zones without a value in the row stay out of it.
  void WeighTotalByShares() { totalByShares = true; }

  bool IsOn() const { return type != kOff; }
  // The records of zones 0..n that a step sums.
  ZoneRecord* Zones() const { return zones; }
  int ZoneCount() const { return nzones; }
  const std::string& FileName() const { return fileName; }
  // The file name as the owner gave it, without the output directory.
  const std::string& GivenName() const { return givenName; }

  // The tables of the process that are on, in the order of their making:
  // the state file carries their open windows.
  static const std::vector<zonalstatistic*>& Tables();
  // A table whose rows span several steps holds an open window between
  // them: the steps it counted and the running sums of zones 0..n. As
  // numbers: the type, the interval, the zone count, the steps, then per
  // zone sx, n and RelCellSum; empty for a table without windows. Rows are
  // process 0's: only its windows count.
  std::vector<double> OpenWindow() const;
  // Takes a window kept by OpenWindow; false, leaving the table as it is,
  // when the numbers do not fit its type, interval and zones.
  bool RestoreWindow(const std::vector<double>& numbers);
  const StatisticsEntry& RegistryBlock() const { return block; }

  bool valid = false;

 protected:
  // Zone record of a printed zone column (1-based).
  int ColumnZone(int column) const { return type == 2 || type == 4 ? column : listedZone[column]; }
  // Number of per-zone columns in a row (the total column not counted).
  int ZoneColumns() const;
  bool Averages() const { return type == 1 || type == 2 || type == 5; }
  int PrintedColumns() const { return ZoneColumns() + (totalColumn ? 1 : 0); }
  // Area share printed for a zone in the third header line.
  virtual double ZoneShare(int zone) const { return zones[zone].rel; }
  // Value of a zone in a row: 0 when it has no cell or no weight.
  static double ZoneValue(const ZoneRecord& z) {
    return z.n > 0 && z.RelCellSum != 0 ? z.sx / z.RelCellSum : 0.0;
  }
  void Add(ZoneRecord& z, int row, int column, double x, double w) const {
    z.n += w;
    if (weightGrid && row >= 1 && row <= rows && column >= 1 && column <= columns &&
        weightGrid[row] && weightGrid[row][column] > kNodata) {
      const double g = weightGrid[row][column];
      z.RelCellSum += g * w;
      z.sx += x * g * w;
    } else {
      z.sx += x * w;
      z.RelCellSum += w;
    }
  }
  void GrowRowBuffer();
  void StartRow(std::int64_t year, std::int64_t month, std::int64_t day, std::int64_t hour);
  // A value that is not finite stops the run (error_code::kNonFiniteOutput)
  // after the rows before its own are appended.
  void StoreValue(double value);
  [[noreturn]] void StopAtNonFiniteValue(double value);
  void EndRow();
  // The same window held in the records themselves, for the routed table,
  // whose records no one reads after its step.
  void AddRunningSums(int firstZone);
  void KeepRunningSums();
  // A zone's sums over the open window, this step's included.
  ZoneRecord WindowSums(int zone) const;
  void KeepRunningSums(int zone, const ZoneRecord& window);
  // Copies the block into the first free entry below capacity: its
  // position, or -1 when none is free.
  static int Enter(StatisticsEntry* registry, int capacity, const StatisticsEntry& block);
  // The three header lines; sets the label and the per-column arrays of the
  // block.
  std::string HeaderLines(const std::string& statisticName, const std::string& moduleName);
  // Creates the file with its header once the run's set-up is through (the
  // label set first).
  void CreateFile(const std::string& header) const;
  // Appends text to the file: 15 when it does not open, 18 when the text
  // does not reach it (the file keeps whole rows).
  void AppendToFile(const std::string& text) const;
  // Appends a printf-formatted text.
  static void AppendFormat(std::string& text, const char* format, ...)
      __attribute__((format(printf, 2, 3)));
  // Appends a row value with the decimals of the table.
  void AppendValue(std::string& text, double value) const;

  DiagnosticsLog* log = nullptr;
  ZoneRecord* zones = nullptr;
  int nzones = 0;
  ConstGrid weightGrid = nullptr;
  int rows = 0, columns = 0;
  int type = kOff, interval = 0, decimals = 0;

  std::vector<int> listedCodes;  // 1..listedColumns
  int listedColumns = 0;
  std::vector<int> listedZone;  // zone index per listed column

  std::string fileName;
  std::string givenName;

  // Without it (the routing's table) rows hold the zone columns only.
  bool totalColumn = true;
  bool totalByShares = false;

  // Row buffer: rowDates and rowValues (rowStride values a row, 1-based),
  // grown as rows come up to rowsPerBuffer rows, which are then appended.
  int rowStride = 0;
  int rowsPerBuffer = 0;
  int rowsHeld = 0;
  std::vector<std::array<std::int64_t, 4>> rowDates;
  std::vector<double> rowValues;
  int columnCounter = 0;
  int stepCounter = 0;
  std::vector<double> runningSx, runningN, runningRelCellSum;

  // The registry block and the arrays it points to.
  StatisticsEntry block;
  std::vector<double> currentValues, columnSums, shares;
  std::vector<std::uint64_t> zoneCodes;
  std::string label;
};
