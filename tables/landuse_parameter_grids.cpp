// Set-up of the per-layer land-use parameter grids: one grid per vegetation
// parameter and land-use layer, filled with the values of the start date,
// and the state grids of the dynamic phenology, which the land-use records
// read through the per-cell arrays attached to them.

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "application/defltuzr.h"
#include "tables/landuse_grid_cells.h"

namespace {

using namespace landuse_grids;

constexpr int kNoFreeEntry = 12;
constexpr int kStackMissing = 33;
constexpr double kReferenceAltitude = 400.0;
constexpr int kMovingAverageLevels = 7;  // level 0 the cold days, 1..7 the daily means
constexpr int kStartTimesWriteCode = 3;

struct Obtained {
  Grid grid = nullptr;
  Stack stack = nullptr;
  int entry = 0;
  bool created = false;
};

// Phenology grids of one layer that this set-up created.
struct CreatedPhenology {
  bool forcingSum = false, phenoStart = false, chillingSum = false, forcingThreshold = false;
  bool startTimes = false;
};

std::string LayerName(const char* base, int layer) { return base + std::to_string(layer); }

class ParameterGridSetUp {
 public:
  ParameterGridSetUp(defaultini& reader, int layerCount)
      : r_(reader),
        L_(layerCount),
        startDay_(LanduseRecord::DayOfYear(static_cast<int>(reader.modelStart.day),
                                           static_cast<int>(reader.modelStart.month),
                                           static_cast<int>(reader.modelStart.year))),
        readerStartDay_(reader.ReaderDayOfYear(reader.modelStart.day, reader.modelStart.month)),
        created_(static_cast<std::size_t>(layerCount) + 1) {}

  void Run() {
    ScanMethods();
    ApplyStartRule();
    FindAlbedo();
    if (r_.FirstFreeGridEntry() == 0) ThrowNoFreeEntry();
    ObtainAll();
    if (movingAverage_.created) InitialiseMovingAverage();
    AttachPhenologyArrays();
    for (int k = 1; k <= L_; ++k) {
      if (created_[k].startTimes) InitialiseStartTimes(k);
      FillLayer(k);
      ExchangeHalos(k);
    }
    r_.gridCount += r_.parameterGridCount;
  }

 private:
  LanduseTable& Table() { return r_.landuseTable; }
  int LanduseCount() const { return static_cast<int>(r_.landuseTable.size()) - 1; }

  void ScanMethods() {
    for (int i = 1; i <= LanduseCount(); ++i) {
      const LanduseRecord& u = Table()[i];
      r_.MaxFixpointCount = std::max(r_.MaxFixpointCount, u.fixpointCount);
      if (HasDynamicStart(u.method)) r_.dynamicStartUsed = true;
      if (UsesStartTimes(u.method)) r_.multipleStartTimesUsed = true;
    }
  }

  // A run that starts after the latest start of vegetation has its
  // vegetation already started on that day.
  void ApplyStartRule() {
    for (int i = 1; i <= LanduseCount(); ++i) {
      LanduseRecord& u = Table()[i];
      if (!HasOpenStart(u.method)) continue;
      u.UseForcingStart = 1;
      if (u.maxStartJDforDP1 < startDay_)
        u.TStart = u.maxStartJDforDP1 - u.GetJulDay(u.OpenFixpoint + 1);
    }
  }

  void FindAlbedo() {
    const int entry = r_.FindGrid("albedo");
    if (entry == 0) {
      *r_.log << "FATAL: Albedo Grid not found for use within Landuse-Table.\n This grid must be "
                 "read in as standard or variable grid (there, it can be created automatically)"
              << "[end-entry]";
      throw kNoFreeEntry;
    }
    r_.albedoGrid = r_.grids[entry].grid;
  }

  [[noreturn]] void ThrowNoFreeEntry() {
    *r_.log << "FATAL: no free grid found in memory (at position " << 1000 << ")\n"
            << "[end-entry]";
    throw kNoFreeEntry;
  }

  // The registered grid of that name, or a new zero grid at the first free entry.
  Obtained Obtain(const std::string& gridName, int writeCode) {
    Obtained o;
    if ((o.entry = r_.FindGrid(gridName)) != 0) {
      o.grid = r_.grids[o.entry].grid;
      return o;
    }
    o.entry = r_.FirstFreeGridEntry();
    if (o.entry == 0) ThrowNoFreeEntry();
    const RowRange rows = SetUpRows(r_);
    o.grid = r_.matrix(rows.first, rows.last, 1, r_.ncols, r_.nrows);
    r_.RegisterGrid(o.entry, gridName, o.grid, nullptr, 1, gridName, writeCode, rows.first,
                    rows.last);
    ++r_.parameterGridCount;
    o.created = true;
    return o;
  }

  // The same for a grid with a stack of levels 0..levels over the rows.
  Obtained ObtainStack(const std::string& gridName, int writeCode, int levels, RowRange rows) {
    Obtained o;
    if ((o.entry = r_.FindGrid(gridName, true)) != 0) {
      const GridEntry& e = r_.grids[o.entry];
      if (!e.grid || !e.stack || e.levels < levels) {
        *r_.log << "FATAL: the grid " << gridName << " must hold a stack of " << levels + 1
                << " levels (0 to " << levels << ") for the land-use parameters"
                << "[end-entry]";
        throw kStackMissing;
      }
      o.grid = e.grid;
      o.stack = e.stack;
      return o;
    }
    o.entry = r_.FirstFreeGridEntry();
    if (o.entry == 0) ThrowNoFreeEntry();
    o.stack = r_.Alloc3DMatrix(rows.first, rows.last, 1, r_.ncols, levels, r_.nrows);
    o.grid = r_.matrix(rows.first, rows.last, 1, r_.ncols, r_.nrows);
    r_.RegisterGrid(o.entry, gridName, o.grid, o.stack, levels, gridName, writeCode, rows.first,
                    rows.last);
    ++r_.parameterGridCount;
    o.created = true;
    return o;
  }

  void ObtainLayer(defaultini::LayerGrids& family, const char* base, int k,
                   bool* created = nullptr) {
    const Obtained o = Obtain(LayerName(base, k), 0);
    family.grid[k] = o.grid;
    family.entry[k] = o.entry;
    if (created) *created = o.created;
  }

  void ObtainAll() {
    const std::size_t size = static_cast<std::size_t>(L_) + 1;
    for (defaultini::LayerGrids* family :
         {&r_.rootDepthGrids, &r_.vegetationCoverageGrids, &r_.leafAreaIndexGrids,
          &r_.canopyResistanceGrids, &r_.interceptionResistanceGrids, &r_.roughnessLengthGrids,
          &r_.vegetationStartGrids, &r_.vegetationStopGrids, &r_.vegetationDurationGrids}) {
      family->grid.assign(size, nullptr);
      family->entry.assign(size, 0);
    }
    if (r_.dynamicStartUsed) {
      for (defaultini::LayerGrids* family : {&r_.forcingSumGrids, &r_.phenoStartGrids,
                                             &r_.chillingSumGrids, &r_.forcingThresholdGrids}) {
        family->grid.assign(size, nullptr);
        family->entry.assign(size, 0);
      }
    }
    if (r_.multipleStartTimesUsed) {
      r_.multipleStartTimes.assign(size, nullptr);
      r_.multipleStartTimesEntries.assign(size, 0);
    }

    const Obtained evaporation = Obtain("SurfaceEvaporationResistance", 0);
    r_.evaporationResistanceGrid = evaporation.grid;
    r_.evaporationResistanceEntry = evaporation.entry;
    if (r_.dynamicStartUsed) {
      const Obtained sum = Obtain("TemperatureAVG", 0);
      r_.temperatureSumGrid = sum.grid;
      r_.temperatureSumEntry = sum.entry;
      r_.leafFallStartGrid = Obtain("StartDayOfLeaveFall", 0).grid;
      movingAverage_ = ObtainStack("TemperatureMOVAVG7", r_.grids[sum.entry].unitsDigit,
                                   kMovingAverageLevels, SetUpRows(r_));
      r_.movingAverageGrid = movingAverage_.grid;
      r_.movingAverageStack = movingAverage_.stack;
      r_.movingAverageEntry = movingAverage_.entry;
    }
    for (int k = 1; k <= L_; ++k) {
      ObtainLayer(r_.rootDepthGrids, "root_depth", k);
      ObtainLayer(r_.vegetationCoverageGrids, "vegetation_coverage_degree", k);
      ObtainLayer(r_.leafAreaIndexGrids, "leaf_area_index", k);
      ObtainLayer(r_.canopyResistanceGrids, "SurfaceCanopyResistance", k);
      ObtainLayer(r_.interceptionResistanceGrids, "SurfaceIntercepResistance", k);
      ObtainLayer(r_.roughnessLengthGrids, "RoughnessLength", k);
      ObtainLayer(r_.vegetationStartGrids, "VegetationStart", k);
      ObtainLayer(r_.vegetationStopGrids, "VegetationStop", k);
      ObtainLayer(r_.vegetationDurationGrids, "VegetationDuration", k);
      CreatedPhenology& created = created_[k];
      if (r_.dynamicStartUsed) {
        ObtainLayer(r_.forcingSumGrids, "SumOfForcingUnits", k, &created.forcingSum);
        ObtainLayer(r_.phenoStartGrids, "Pheno_start", k, &created.phenoStart);
        ObtainLayer(r_.chillingSumGrids, "SumOfChillingUnits", k, &created.chillingSum);
        ObtainLayer(r_.forcingThresholdGrids, "FStar_ForcingThreshold", k,
                    &created.forcingThreshold);
      }
      if (r_.multipleStartTimesUsed) {
        // Over all rows, so that the whole stack can be written at the end.
        const Obtained o = ObtainStack(LayerName("MultipleStartTimes", k), kStartTimesWriteCode,
                                       r_.MaxFixpointCount + 1, RowRange{1, r_.nrows});
        r_.multipleStartTimes[k] = o.stack;
        r_.multipleStartTimesEntries[k] = o.entry;
        created.startTimes = o.created;
        r_.endOfRunStackEntry = o.entry;
        r_.endOfRunStack = o.stack;
        r_.endOfRunStackLevels = r_.MaxFixpointCount + 1;
      }
    }
  }

  void InitialiseMovingAverage() {
    const Grid zones = r_.grids[1].grid;
    const RowRange rows = SetUpRows(r_);
    ForEachRow(rows, [&](int row) {
      for (int col = 1; col <= r_.ncols; ++col) {
        const double value = zones[row][col] <= r_.nodata ? r_.nodata : 0.0;
        r_.movingAverageGrid[row][col] = value;
        for (int level = 0; level <= kMovingAverageLevels; ++level)
          r_.movingAverageStack[row][col][level] = value;
      }
    });
  }

  // The cell's fixpoint days: shifted by altitude; for method 5 a
  // forcing-driven fixpoint still ahead of the start date is not reached (-1),
  // and level 0 holds the threshold of the last one passed.
  void InitialiseStartTimes(int k) {
    const Grid zones = r_.grids[1].grid;
    const Grid altitudes = r_.grids[2].grid;
    const Stack stack = r_.multipleStartTimes[k];
    const int maxCount = r_.MaxFixpointCount;
    ForEachRow(OwnRowsWithHalo(r_), [&](int row) {
      for (int col = 1; col <= r_.ncols; ++col) {
        double* q = stack[row][col];
        const LanduseRecord* u = zones[row][col] > r_.nodata && OwnCell(r_, row, col)
                                     ? LayerLanduse(r_, k, row, col)
                                     : nullptr;
        if (!u) {
          for (int m = 1; m <= maxCount; ++m) q[m] = r_.nodata;
          continue;
        }
        const bool forcingDriven = u->method == LanduseRecord::kDynamicPhenology3;
        q[0] = 0;
        for (int m = 1; m <= maxCount; ++m) {
          if (m > u->fixpointCount) {
            q[m] = r_.nodata;
            continue;
          }
          const int day = u->JulDays[m];
          // A negative fixpoint is the cell's own start, not a day to shift.
          const double shifted =
              day < 0 ? day
                      : day + std::trunc(u->AltDep[m] * (altitudes[row][col] - kReferenceAltitude));
          const double threshold = forcingDriven ? u->ForcingThreshold[m] : -1.0;
          q[m] = threshold < 0 || day <= readerStartDay_ ? shifted : -1.0;
          if (forcingDriven && day <= readerStartDay_ && threshold > 0) q[0] = threshold;
        }
      }
    });
  }

  void AttachPhenologyArrays() {
    if (!r_.dynamicStartUsed) return;
    for (int i = 1; i <= LanduseCount(); ++i) {
      LanduseRecord& u = Table()[i];
      if (!HasDynamicStart(u.method)) continue;
      u.SetMultipleStartTimesLink(
          r_.multipleStartTimesUsed ? r_.multipleStartTimes.data() : nullptr, r_.MaxFixpointCount);
      u.SetPhenoStartLink(r_.phenoStartGrids.grid.data());
      u.SetFStarForcingThresholdLink(r_.forcingThresholdGrids.grid.data());
      u.SetSumOfForcingUnitsLink(r_.forcingSumGrids.grid.data());
    }
  }

  void SetCellNodata(int k, int row, int col, bool landuseAbsent) {
    for (const defaultini::LayerGrids* family :
         {&r_.rootDepthGrids, &r_.vegetationCoverageGrids, &r_.leafAreaIndexGrids,
          &r_.canopyResistanceGrids, &r_.interceptionResistanceGrids, &r_.roughnessLengthGrids,
          &r_.vegetationStartGrids, &r_.vegetationStopGrids, &r_.vegetationDurationGrids})
      family->grid[k][row][col] = r_.nodata;
    if (r_.dynamicStartUsed)
      for (const defaultini::LayerGrids* family : {&r_.forcingSumGrids, &r_.phenoStartGrids,
                                                   &r_.chillingSumGrids, &r_.forcingThresholdGrids})
        family->grid[k][row][col] = r_.nodata;
    if (k != 1) return;
    r_.evaporationResistanceGrid[row][col] = r_.nodata;
    if (landuseAbsent) r_.albedoGrid[row][col] = r_.nodata;
  }

  // Phenology grids not supplied, or supplied with negative values, mean
  // "not started": no forcing or chilling yet, the land use's start day and
  // threshold. Only a supplied chilling sum tells that the land use may
  // follow its own chilling model from the start.
  void MakePhenologyValid(const LanduseRecord& u, int k, int row, int col,
                          std::vector<int>& chillingKnown) {
    const CreatedPhenology& created = created_[k];
    double& forcing = r_.forcingSumGrids.grid[k][row][col];
    double& start = r_.phenoStartGrids.grid[k][row][col];
    double& chilling = r_.chillingSumGrids.grid[k][row][col];
    double& threshold = r_.forcingThresholdGrids.grid[k][row][col];
    if (!created.chillingSum && chilling >= 0) {
      const std::size_t position = static_cast<std::size_t>(&u - Table().data());
#pragma omp atomic write
      chillingKnown[position] = 1;
    }
    if (created.forcingSum || forcing < 0) forcing = 0;
    if (created.phenoStart || start < 0) start = u.TStart;
    if (created.chillingSum || chilling < 0) chilling = 0;
    if (created.forcingThreshold || threshold < 0) threshold = u.FStar;
  }

  // A start of vegetation before the run (a start day past the latest one,
  // or a supplied "Pheno_start") opens the cell's fixpoint like a start in
  // the run, so that the fixpoints after it follow from the first season.
  void EnterKnownStart(const LanduseRecord& u, int k, int row, int col) {
    const double start = std::trunc(r_.phenoStartGrids.grid[k][row][col]);
    const int open = u.OpenFixpoint;
    double* q = r_.multipleStartTimes[k][row][col];
    if (start <= 0 || open < 1 || q[open] > 0) return;
    q[open] = start;
    if (open + 1 <= u.fixpointCount) q[open + 1] = start + u.JulDays[open + 1];
  }

  void FillCell(int k, int row, int col, std::vector<int>& chillingKnown) {
    if (r_.grids[1].grid[row][col] <= r_.nodata || !OwnCell(r_, row, col)) {
      SetCellNodata(k, row, col, false);
      return;
    }
    const LanduseRecord* use = LayerLanduse(r_, k, row, col);
    if (!use) {
      SetCellNodata(k, row, col, true);
      return;
    }
    const LanduseRecord& u = *use;
    DiagnosticsLog& log = *r_.log;
    const double h = r_.grids[2].grid[row][col];
    const int d = startDay_;
    const int day = static_cast<int>(r_.modelStart.day);
    const int month = static_cast<int>(r_.modelStart.month);
    const int year = static_cast<int>(r_.modelStart.year);
    if (HasOpenStart(u.method)) MakePhenologyValid(u, k, row, col, chillingKnown);
    if (created_[k].startTimes && HasOpenStart(u.method) && UsesStartTimes(u.method))
      EnterKnownStart(u, k, row, col);

    double& root = r_.rootDepthGrids.grid[k][row][col];
    double& lai = r_.leafAreaIndexGrids.grid[k][row][col];
    double& coverage = r_.vegetationCoverageGrids.grid[k][row][col];
    double& canopy = r_.canopyResistanceGrids.grid[k][row][col];
    double& interception = r_.interceptionResistanceGrids.grid[k][row][col];
    double& roughness = r_.roughnessLengthGrids.grid[k][row][col];
    double& vegetationStart = r_.vegetationStartGrids.grid[k][row][col];
    const bool oneLine = u.method == LanduseRecord::kOneLine;
    if (u.TestInternalParameter(64)) root = u.RootDepthOnDay(log, d, k, row, col, h);
    if (u.TestInternalParameter(16)) lai = u.LeafAreaIndexOnDay(log, d, k, row, col, h);
    if (u.TestInternalParameter(32)) coverage = u.VegetationCoverageOnDay(log, d, k, row, col, h);
    if (u.TestInternalParameter(4))
      canopy = oneLine ? u.MonthlySurfaceCanopyResistance(day, month, year)
                       : u.SurfaceCanopyResistanceOnDay(log, d, k, row, col, h);
    if (u.TestInternalParameter(8))
      interception = oneLine ? u.MonthlySurfaceIntercepResistance(day, month, year)
                             : u.SurfaceIntercepResistanceOnDay(log, d, k, row, col, h);
    if (u.TestInternalParameter(128)) roughness = u.RoughnessLengthOnDay(log, d, k, row, col, h);
    if (vegetationStart <= 0)
      vegetationStart = u.InBalanceVegetationPeriodOnDay(log, d, k, row, col, h);
    r_.vegetationDurationGrids.grid[k][row][col] = 0;
    r_.vegetationStopGrids.grid[k][row][col] = -1;
    if (k == 1) {
      double& evaporation = r_.evaporationResistanceGrid[row][col];
      if (u.TestInternalParameter(2))
        evaporation = u.SurfaceEvaporationResistanceOnDate(log, day, month, year, k, row, col, h);
      if (u.TestInternalParameter(1))
        r_.albedoGrid[row][col] = u.AlbedoOnDay(log, d, k, row, col, h);
      evaporation = std::max(evaporation, 0.0);
    }
    root = std::max(root, 0.01);
    roughness = std::max(roughness, 0.01);
    coverage = std::clamp(coverage, 0.0, 1.0);
    lai = std::max(lai, 0.0);
    canopy = std::max(canopy, 0.0);
    interception = std::max(interception, 0.0);
  }

  void FillLayer(int k) {
    std::vector<int> chillingKnown(Table().size(), 0);
    ForEachRow(OwnRowsWithHalo(r_), [&](int row) {
      for (int col = 1; col <= r_.ncols; ++col) FillCell(k, row, col, chillingKnown);
    });
    for (std::size_t i = 1; i < Table().size(); ++i)
      if (chillingKnown[i]) Table()[i].UseForcingStart = 0;
  }

  void ExchangeHalos(int k) {
    r_.MPIExchangeHaloGrid(r_.rootDepthGrids.entry[k], nullptr);
    r_.MPIExchangeHaloGrid(r_.vegetationCoverageGrids.entry[k], nullptr);
    r_.MPIExchangeHaloGrid(r_.leafAreaIndexGrids.entry[k], nullptr);
    r_.MPIExchangeHaloGrid(r_.canopyResistanceGrids.entry[k], nullptr);
    r_.MPIExchangeHaloGrid(r_.interceptionResistanceGrids.entry[k], nullptr);
    if (k == 1) r_.MPIExchangeHaloGrid(r_.evaporationResistanceEntry, nullptr);
    r_.MPIExchangeHaloGrid(r_.roughnessLengthGrids.entry[k], nullptr);
  }

  defaultini& r_;
  const int L_;
  const int startDay_;        // the start date's day of year
  const int readerStartDay_;  // the same counted with the reader's month table
  std::vector<CreatedPhenology> created_;
  Obtained movingAverage_;
};

}  // namespace

int defaultini::ReaderDayOfYear(std::int64_t day, std::int64_t month) const {
  std::int64_t julianDay = day;
  for (std::int64_t m = 1; m < month && m <= 12; ++m) julianDay += daysPerMonth[m];
  return static_cast<int>(julianDay);
}

void defaultini::generateMultiLayerParameterGrids(int layerCount) {
  *log << "1"
       << "[end-entry]";
  if (landuseLayers.empty()) return;
  if (!mpiRegions) {
    const int entry = FindGrid("MPIRegions");
    if (entry) mpiRegions = grids[entry].grid;
  }
  ParameterGridSetUp(*this, layerCount).Run();
}
