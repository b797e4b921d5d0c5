#pragma once
// The per-layer vegetation parameter grids of a run: the land-use grid of
// each layer, one registered grid per parameter and layer filled at set-up
// with the values of the start date and renewed on the last step of every
// day, and the state grids of the dynamic phenology. The grids live in the
// registry of the host model object, whose geometry, own rows and log they
// use.

#include <algorithm>
#include <cstdint>
#include <vector>

#include "framework/model_types.h"
#include "tables/landuse_record.h"

class RegistryHolder;
class defaultini;

class LanduseParameterGrids {
 public:
  // One grid of a family per land-use layer 1..L (entry 0 unused) and the
  // registry entries that hold them.
  struct LayerGrids {
    std::vector<Grid> grid;
    std::vector<int> entry;
  };
  // The four per-cell grids of the TOPMODEL soil model that follow a
  // changed root depth.
  struct SoilStorageGrids {
    Grid oldStorage, saturatedPartition, inactiveCapacity, inactiveMoisture;
  };
  // The least root depth of a day's parameters, m.
  static constexpr double kLeastRootDepth = 0.01;

  LanduseParameterGrids(const LanduseParameterGrids&) = delete;
  LanduseParameterGrids& operator=(const LanduseParameterGrids&) = delete;

  // --- land-use layers: set by the code-grid set-up ---------------------------
  // Position 0 holds the land-use grid, 1..count the grid of each layer.
  void SetLanduseLayers(std::vector<Grid> layers, int count);
  // The land-use grid at position 0, the layers as they are.
  void SetLanduseGrid(Grid landuse);
  void ClearLanduseLayers();
  const std::vector<Grid>& LanduseLayers() const { return landuseLayers_; }
  int LanduseLayerCount() const { return landuseLayerCount_; }

  // --- set-up, per-step update, end of run --------------------------------------
  // The grids of layers 1..layerCount with the values of the start date;
  // returns the number of grids registered. Nothing without layer grids.
  int Generate(int layerCount, const ModelDate& start);
  // Every step: the temperature sum; on the last step of a day
  // (calendar::EndsDay) the phenology and the parameters of the new day; the vegetation-period
  // counters. topmodel: one process, no root-zone moisture, the set-up's limits and no
  // vegetation-period flags; storages (TOPMODEL only, may be null) follow the root depth.
  void Update(const ModelDate& date, int stepMinutes, const StepEndShift& minToIntEnd,
              bool topmodel, const SoilStorageGrids* storages);
  // The dynamic phenology of one day.
  void AccumulateForcingUnits(int julianDay, int layerCount);
  // The stack of the vegetation start times as "<file name>_End"; once.
  void WriteEndOfRunStack();
  // What the steps carry, which a warm start carries: per own valid cell in
  // row order the parameters of the day the last daily update (or the
  // set-up) computed, which hold until the next one, with the vegetation
  // period's start, stop and steps so far (and a root depth the permafrost
  // limits); then, with the dynamic phenology, the days the moving average
  // spans so far, each land use's flag of the start by forcing, and per own
  // valid cell the phenology's memory (DayMemoryGrids, DayMemoryStacks).
  // Appended to numbers.
  void AddStepState(std::vector<double>& numbers) const;
  // Takes that state from numbers at position k, which it advances; false
  // when the numbers do not fit.
  bool RestoreStepState(const std::vector<double>& numbers, std::size_t& k);
  // TOPMODEL build: the root depth the usable field capacity stands for,
  // which a warm start carries where the permafrost limits the root depth
  // (nothing otherwise: there it is the deepest root depth of the day).
  // Per own valid cell in row order, appended to numbers; the restore takes
  // it at position k, which it advances, false when the numbers do not fit.
  void AddCapacityDepth(std::vector<double>& numbers) const;
  bool RestoreCapacityDepth(const std::vector<double>& numbers, std::size_t& k);

  // --- read access ----------------------------------------------------------------
  const LayerGrids& RootDepthGrids() const { return rootDepthGrids_; }
  int ParameterGridCount() const { return parameterGridCount_; }
  int MaxFixpointCount() const { return maxFixpointCount_; }
  int EndOfRunStackEntry() const { return endOfRunStackEntry_; }
  int EndOfRunStackLevels() const { return endOfRunStackLevels_; }
  // A stack written when the run ends, in place of the set-up's.
  void SetEndOfRunStack(int entry, Stack stack, int levels);

 private:
  // Made by the set-up alone, on its own registry: a sub-model, which
  // reaches no holder, makes none. landuse: the land-use table, whose
  // records keep the phenology's per-land-use state.
  friend class defaultini;
  LanduseParameterGrids(RegistryHolder& host, LanduseTable& landuse)
      : host_(host), landuse_(landuse) {}

  class SetUp;
  class StepUpdate;

  // The parameters of a layer at a cell, as the set-up and the daily update
  // set them.
  struct CellParameters {
    double &root, &lai, &coverage, &canopy, &interception, &roughness, &vegetationStart,
        &vegetationStop;
  };
  CellParameters ParametersAt(int k, int row, int col);

  // The grids of the phenology's memory: the day's temperature sum, the
  // moving average and the start of leaf fall, then per layer the forcing
  // and chilling sums, the start of vegetation and the forcing threshold.
  std::vector<Grid> DayMemoryGrids() const;
  // Its stacks with their levels a cell: the moving average's, then per
  // layer the start times of the fixpoints (methods 5 and 6).
  struct CellLevels {
    Stack stack;
    int levels;
  };
  std::vector<CellLevels> DayMemoryStacks() const;
  // The parameter grids of every layer, then those of layer 1 (albedo and
  // evaporation resistance); none before the set-up made them. Each with
  // the bit of InternalParameterBits by which a land use's table sets it
  // (0: the step sets it at every cell).
  struct DayGrid {
    Grid grid;
    int layer;
    int tableBit;
  };
  std::vector<DayGrid> DayParameterGrids() const;

  // The snow model's permafrost lowers the root depth of layer 1 to its
  // thaw depth (the layer grids exist and both of its grids are registered).
  bool PermafrostLimitsRoots() const;
  // The deepest root depth of a cell's layers.
  double DeepestRootDepth(int row, int col) const;
  // The depth of the capacity before the first update: the set-up made it
  // for the table's root depth.
  double InitialCapacityDepth(int row, int col) const {
    return std::max(DeepestRootDepth(row, col), kLeastRootDepth);
  }
  // The cells of capacityDepth_ and the place of one.
  std::size_t CapacityDepthCells() const;
  std::size_t CapacityDepthCell(int row, int col) const;

  // Julian day counted with the host's month table (February of the end year).
  int HostDayOfYear(std::int64_t day, std::int64_t month) const;

  RegistryHolder& host_;
  LanduseTable& landuse_;

  int landuseLayerCount_ = 0;
  std::vector<Grid> landuseLayers_;  // positions 0 and 1..count

  LayerGrids rootDepthGrids_, vegetationCoverageGrids_, leafAreaIndexGrids_, canopyResistanceGrids_,
      interceptionResistanceGrids_, roughnessLengthGrids_, vegetationStartGrids_,
      vegetationStopGrids_, vegetationDurationGrids_;
  // Dynamic phenology per layer: empty without a land use of method 3 to 6.
  LayerGrids forcingSumGrids_, phenoStartGrids_, chillingSumGrids_, forcingThresholdGrids_;
  // Per-cell start days of the fixpoints (methods 5 and 6), levels
  // 0..maxFixpointCount + 1; empty without such a land use.
  std::vector<Stack> multipleStartTimes_;
  std::vector<int> multipleStartTimesEntries_;
  Grid albedoGrid_ = nullptr;
  Grid evaporationResistanceGrid_ = nullptr;
  int evaporationResistanceEntry_ = 0;
  // The day's temperature sum, the start of leaf fall and the 7-day moving
  // average; its stack holds the cold-day count at level 0 and the last
  // seven daily means, newest first, at levels 1..7.
  Grid temperatureSumGrid_ = nullptr;
  int temperatureSumEntry_ = 0;
  Grid leafFallStartGrid_ = nullptr;
  Grid movingAverageGrid_ = nullptr;
  Stack movingAverageStack_ = nullptr;
  int movingAverageEntry_ = 0;
  int maxFixpointCount_ = 0;
  bool dynamicStartUsed_ = false;        // a land use of method 3 to 6
  bool multipleStartTimesUsed_ = false;  // a land use of method 5 or 6
  int parameterGridCount_ = 0;           // grids that the set-up registered
  // The stack written as "<file name>_End" when the run ends.
  int endOfRunStackEntry_ = 0;
  Stack endOfRunStack_ = nullptr;
  int endOfRunStackLevels_ = 0;

  // State of the per-step update.
  Grid temperatureGrid_ = nullptr;
  Grid rootZoneMoistureGrid_ = nullptr;       // "MeanThetaInRootZone", Richards build
  Grid availableSoilMoistureGrid_ = nullptr;  // TOPMODEL build: "available_soil_moisture"
  Grid topmodelSoilStorageGrid_ = nullptr;    // TOPMODEL build: "soil_storage"
  // TOPMODEL build with permafrost: the thaw depth, and per cell (row-major
  // over the grid) the root depth that the usable field capacity stands
  // for. The snow model lowers the root depth of layer 1 to the thaw depth
  // between daily updates without the soil's stores following, so the root
  // depth grids cannot tell it.
  Grid thawDepthGrid_ = nullptr;
  std::vector<double> capacityDepth_;
  bool temperatureLookedUp_ = false;
  int movingAverageDays_ = 0;
  ModelDate lastDailyUpdate_{0, 0, 0, 0};
  ModelDate lastUpdateStep_;     // the date of the last step, for the day-end check
  bool updateDayEnded_ = false;  // that day had its last step
  // Per layer and own row, in column order, the runs of own cells whose
  // vegetation duration grows every step (counts) or is nodata (no zone).
  // Which cells count changes only where the day's parameters are set.
  struct DurationRun {
    int first, last;
    bool counts;
  };
  std::vector<std::vector<std::vector<DurationRun>>> durationRuns_;
  bool durationRunsFound_ = false;
  bool dayEndWarningGiven_ = false;
};
