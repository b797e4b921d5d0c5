#pragma once
// The zone statistics table of an interpolator's result grid: its own copy
// of the zone records, the table, and the cells of every zone, found once.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "framework/model_types.h"
#include "framework/zone_runs.h"

class DiagnosticsLog;
class zonalstatistic;
struct StatisticsEntry;

// What the table is made from: the interpolator's log, registry, geometry,
// zones, output settings and the section's statistics line.
struct ResultStatisticsContext {
  DiagnosticsLog* log = nullptr;
  StatisticsEntry* registry = nullptr;
  int capacity = 0;
  ConstGrid weights = nullptr;
  int nrows = 0, ncols = 0;
  const ZoneRecord* zoneTable = nullptr;
  int nzones = 0;
  int code = 0;
  // The table prefixes the output directory to it.
  std::string* fileName = nullptr;
  const std::string* outputDirectory = nullptr;
  int listedCount = 0;
  const std::vector<int>* listedZones = nullptr;
  // The input's description, the name of the table.
  const std::string* description = nullptr;
};

class ResultStatistics {
 public:
  ResultStatistics();
  ~ResultStatistics();
  ResultStatistics(const ResultStatistics&) = delete;
  ResultStatistics& operator=(const ResultStatistics&) = delete;

  // Errors of the table are thrown as int.
  void Create(const ResultStatisticsContext& context);
  void BeginStep();
  // Adds the result grid's cells zone by zone; the cells are found on the
  // first call by columnsOf(row) and zoneOf(row, column) (see ZoneRuns).
  template <typename ColumnsOf, typename ZoneOf>
  void Add(Grid result, int firstRow, int lastRow, ColumnsOf columnsOf, ZoneOf zoneOf) {
    if (!Collects()) return;
    if (!runs_.Built()) runs_.Build(firstRow, lastRow, nzones_, columnsOf, zoneOf);
    AddRuns(result);
  }
  void EndStep(std::int64_t year, std::int64_t month, std::int64_t day, std::int64_t hour);
  void Flush();
  // Writes what is left and drops the table.
  void Finish();

 private:
  bool Collects() const;
  void AddRuns(Grid result);

  std::vector<ZoneRecord> zones_;
  int nzones_ = 0;
  std::unique_ptr<zonalstatistic> table_;
  ZoneRuns runs_;
};
