#pragma once
// The spatial inputs of a run and what follows them through the run: the
// zone grid, the elevation model, the standard grids of [standard_grids]
// and the variable grids of [variable_grids], their loading at set-up, their
// per-step output, their periodic re-reading and their zone statistics. The
// grids live in the registry of the host model object, whose geometry, own
// rows, control file and log they use.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "framework/model_types.h"
#include "framework/registry_holder.h"
#include "framework/zonalstatistic.h"

class ModelDomain;
class ParameterTables;
class LanduseParameterGrids;
struct GridEntry;
struct StatisticsEntry;

// The calendar field that the unit of a grid's "periodicity" counts by:
// the hour for "H" and "D", the day for "M", the month for "Y", the first of
// these letters in the word deciding; none for a word without any.
enum class PeriodicField { kNone, kHour, kDay, kMonth };
PeriodicField PeriodicUnitField(std::string_view unit);
// How many values of the field a period can meet (24, 31, 12; 0 for none):
// the largest step M that can come.
int PeriodicFieldValues(PeriodicField field);

class StandardGrids {
 public:
  // A periodic land-use grid is checked against the tables and rebuilds the
  // layers of the land-use grids.
  StandardGrids(RegistryHolder& host, const ModelDomain& domain, const ParameterTables& tables,
                const LanduseParameterGrids& landuse)
      : host_(host), domain_(domain), tables_(tables), landuse_(landuse) {}
  StandardGrids(const StandardGrids&) = delete;
  StandardGrids& operator=(const StandardGrids&) = delete;

  // --- set-up ------------------------------------------------------------------
  // [zone_grid], [elevation_model] and [standard_grids] from the open control
  // file into registry entries 1, 2 and 3 onward.
  void Read();
  // The header of the zone-grid file, which fixes the geometry of the run.
  void ReadMasterGridHeader(int& gridColumns, int& gridRows, double& xll, double& yll, double& cell,
                            double& nodataValue) const;
  // The elevation model and the standard grids, read or made from their
  // default value.
  void Load();
  // [variable_grids] of the expanded control file: each grid read or made,
  // in the first free entry.
  void ReadVariableGrids(const std::string& compiledName);
  // The elevation model of entry 2 and its highest value over all processes.
  // Collective.
  void TakeElevation();
  // The tracers' input grids: a concentration of 0 or more at every cell of
  // the basin.
  void RequireTracerInputs() const;
  // Every grid whose cells are codes holds whole numbers at the cells of the
  // basin (22, naming the grid, the row, the column and the value).
  // Collective.
  void RequireWholeCodes() const;
  // Whether the cells of the grid of this identifier are codes.
  static bool IsCodeGrid(std::string_view identifier);
  // The land-use grid that a periodic read checks; 0 without one.
  void SetLanduseGridEntry(int entry) { landuseGridEntry_ = entry; }
  // A grid registered after the standard grids and freed with them (the MPI
  // grids).
  void CountStandardGrid() { ++standardGridCount_; }
  // Grids the reader registered after the standard ones (derived, layer and
  // region grids), which the periodic reads and the statistics also visit.
  void AddReaderGrids(int count) { gridCount_ += count; }

  // --- every step -----------------------------------------------------------------
  // At the date of the host's clock.
  void OutputStandardGrids();
  void OutputVariableGrids();
  // Standard grids with a "periodicity" are read again from their dated
  // files when due; non-persistent ones return to their set-up values after
  // their duration. Collective.
  void UpdatePeriodicGrids(std::int64_t hour, std::int64_t day, std::int64_t month,
                           std::int64_t year);
  // Where each periodic grid stands, which a warm start carries: its
  // counters, and the date of the dated file that holds while it holds
  // (year -9999 when the set-up values hold). Appended per grid, in entry
  // order.
  void AddPeriodicState(std::vector<double>& numbers) const;
  // Takes that state from numbers at position k, which it advances, and
  // reads the dated file that held again. False when the numbers do not
  // fit. Collective.
  bool RestorePeriodicState(const std::vector<double>& numbers, std::size_t& k);

  // --- zone statistics of grids with a "statfile" -----------------------------------
  void CreateStatistics(StatisticsEntry* registry, int capacity);
  void ResetStatistics();
  void AccumulateStatistics();
  void WriteStatistics(const ModelDate& date);
  void FlushStatistics();
  // Drops the statistics tables, finished by then, and the variable-grid
  // list; the end of the run.
  void Release();
  // As the set-up ends (before any sub-model registers a grid), process 0
  // keeps of the grids that only the per-cell models read (land use, soils,
  // rivers, groundwater layers, snow slides, slopes and others) its own rows
  // and the row on either side, as every other process holds them; the
  // dropped rows are null, so a reader that strays off its rows stops at
  // once. A grid read again in the run stays whole.
  void HoldOwnRowsOfCellInputs();
  // Once the sub-models have ranked their zones, process 0 keeps of the zone
  // grid, the division's grid and the cells' relative areas its own rows and
  // the row on either side, every column, as every other process holds them;
  // with lakes the division's grid stays whole there.
  void HoldOwnRowsOfZoneRankingGrids();

  // --- helpers of the derived grids ------------------------------------------------
  // Fills a hole of grid with the mean of its valid neighbours, if any.
  void NeighbourMean(int row, int col, Grid grid, double& mean, double& count) const;
  // The same for a grid of directions in degrees clockwise from north.
  void NeighbourDirectionMean(int row, int col, Grid grid, double& mean, double& count) const;
  // The maximum of a registry entry's grid over all processes. Collective.
  double GridMaximum(int entry) const;

  // --- read access --------------------------------------------------------------------
  int StandardGridCount() const { return standardGridCount_; }
  // The reader's own grids are the registry entries 3 to GridCount() + 2, in
  // the order of their creation.
  int GridCount() const { return gridCount_; }
  int FirstVariableEntry() const { return firstVariableEntry_; }  // 0 without variable grids
  const std::vector<int>& VariableReadCodes() const { return variableReadCodes_; }
  int LastStandardOutputEntry() const { return lastStandardOutputEntry_; }
  Grid SoilStorageGrid() const { return soilStorageGrid_; }
  Grid ElevationGrid() const { return elevationGrid_; }
  double MaxElevation() const { return maxElevation_; }
  std::size_t StatisticsCount() const { return statistics_.size(); }

 private:
  // A periodically read land-use, soil-type or irrigation grid replaces the
  // set-up one: its values must be table positions, and the land-use layers
  // follow it.
  void CheckPeriodicCodes(int index) const;
  void RequirePositions(const GridEntry& e, std::size_t size, std::string_view table,
                        std::string_view what, std::string_view kind, int code,
                        bool noneAtOrBelowZero = false) const;
  // Whether process 0 reads or makes a grid whole (every process answers
  // alike): its own rows suffice for a cell input that is neither renumbered
  // whole at set-up nor read again.
  bool HeldWhole(const std::string& name, bool periodic) const;
  void RebuildLanduseLayers() const;
  void RestoreSetUpValues(GridEntry& entry) const;
  // Reads the entry's dated file of that date in place of its values.
  void ReadPeriodicVersion(int index, const ModelDate& date);
  // The periodic entries of the reader's grids, in order.
  std::vector<int> PeriodicEntries() const;
  template <typename Visit>
  void ForEachStatistic(Visit visit);

  RegistryHolder& host_;
  const ModelDomain& domain_;
  const ParameterTables& tables_;
  const LanduseParameterGrids& landuse_;

  int standardGridCount_ = 0;
  int gridCount_ = 0;
  int variableGridCount_ = 0;
  int firstVariableEntry_ = 0;
  std::vector<int> variableReadCodes_;    // 1..variableGridCount
  std::vector<int> variableGridEntries_;  // registry entries, 1..variableGridCount
  int lastStandardOutputEntry_ = 0;       // the entry before the variable grids
  Grid soilStorageGrid_ = nullptr;        // the variable grid "soil_storage"
  Grid elevationGrid_ = nullptr;
  double maxElevation_ = 0;
  int landuseGridEntry_ = 0;  // the land-use grid after set-up step 13, 0 without
  std::vector<std::unique_ptr<zonalstatistic>> statistics_;
  std::vector<std::vector<ZoneRecord>> statisticsZones_;
};
