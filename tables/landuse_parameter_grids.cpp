// Set-up of the per-layer land-use parameter grids: one grid per vegetation
// parameter and land-use layer, filled with the values of the start date,
// and the state grids of the dynamic phenology, which the land-use records
// read through the per-cell arrays attached to them.

#include "tables/landuse_parameter_grids.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "framework/error_codes.h"
#include "framework/fatal_error.h"
#include "framework/grid_registry.h"
#include "framework/registry_holder.h"
#include "tables/landuse_grid_cells.h"

namespace {

using namespace landuse_grids;

// Fixpoint days are taken unshifted at this altitude. InitialiseStartTimes moves a day by the
// fixpoint's AltDep for each unit of height above it, and the other way below it.
constexpr double kReferenceAltitude = 400.0;
constexpr int kMovingAverageLevels = 7;  // level 0 the cold days, 1..7 the daily means
constexpr int kStartTimesWriteCode = 3;

// What Obtain and ObtainStack hand back. The stack stays null for a plain grid. The created flag
// separates a new grid, which the set-up has to initialise, from one found in the registry, whose
// values may be input.
struct Obtained {
  Grid grid = nullptr;
  Stack stack = nullptr;
  int entry = 0;
  bool created = false;
};

// Phenology grids of one layer that this set-up created.
struct CreatedPhenology {
  // False also covers a grid found in the registry; MakePhenologyValid then keeps its values
  // unless they are negative.
  bool forcingSum = false, phenoStart = false, chillingSum = false, forcingThreshold = false;
  bool startTimes = false;
};

std::string LayerName(const char* base, int layer) { return base + std::to_string(layer); }

}  // namespace

// One pass of the set-up, used once through Run. It works directly on the members of the
// LanduseParameterGrids it is given and keeps just what the pass itself needs: the start date, its
// day numbers and which grids were created. It holds references to the land-use layers and table,
// so neither may be replaced while it runs.
class LanduseParameterGrids::SetUp {
 public:
  SetUp(LanduseParameterGrids& grids, int layerCount, const ModelDate& start)
      : g_(grids),
        r_(grids.host_),
        cells_(grids.host_, grids.landuseLayers_, grids.landuse_),
        L_(layerCount),
        start_(start),
        startDay_(LanduseRecord::DayOfYear(static_cast<int>(start.day),
                                           static_cast<int>(start.month),
                                           static_cast<int>(start.year))),
        readerStartDay_(grids.HostDayOfYear(start.day, start.month)),
        created_(static_cast<std::size_t>(layerCount) + 1) {}

  // Returns the number of grids registered.
  int Run() {
    // The order matters. ScanMethods sets the flags and the fixpoint count that decide which grids
    // ObtainAll asks for and how deep their stacks are. ApplyStartRule sets the TStart that
    // FillLayer writes into cells without a start. The arrays are attached before FillLayer,
    // because the records asked there for their values read the phenology through them.
    ScanMethods();
    ApplyStartRule();
    FindAlbedo();
    if (r_.FirstFreeGridEntry() == 0) ThrowNoFreeEntry();
    ObtainAll();
    // The flag stays false in a run without dynamic phenology, where ObtainAll does not ask for
    // this stack.
    if (movingAverage_.created) InitialiseMovingAverage();
    AttachPhenologyArrays();
    for (int k = 1; k <= L_; ++k) {
      // The start times come before FillLayer, whose EnterKnownStart changes single levels of the
      // stack filled here. The halo exchange comes last, as FillLayer sets the cells of other
      // processes to nodata.
      if (created_[k].startTimes) InitialiseStartTimes(k);
      FillLayer(k);
      ExchangeHalos(k);
    }
    // Grids that were found already registered are not in this count.
    return g_.parameterGridCount_;
  }

 private:
  LanduseTable& Table() { return g_.landuse_; }
  // Element 0 of the table is not a land use, so valid positions run from 1 to this count.
  int LanduseCount() const { return static_cast<int>(g_.landuse_.size()) - 1; }

  void ScanMethods() {
    for (int i = 1; i <= LanduseCount(); ++i) {
      const LanduseRecord& u = Table()[i];
      // The largest count over all land uses sets the depth of the start-time stacks: counts of 4
      // and 6 give 6, and stacks with levels 0..7.
      g_.maxFixpointCount_ = std::max(g_.maxFixpointCount_, u.fixpointCount);
      if (HasDynamicStart(u.method)) g_.dynamicStartUsed_ = true;
      if (UsesStartTimes(u.method)) g_.multipleStartTimesUsed_ = true;
    }
  }

  // A run that starts after the latest start of vegetation has its
  // vegetation already started on that day.
  void ApplyStartRule() {
    for (int i = 1; i <= LanduseCount(); ++i) {
      LanduseRecord& u = Table()[i];
      if (!HasOpenStart(u.method)) continue;
      // This is the default for land uses with an open start. FillLayer sets it back to 0 where a
      // supplied chilling sum is found, so this step has to come first.
      u.UseForcingStart = 1;
      // The start is set back so that the fixpoint after the open one falls on the latest day.
      // With a latest day of 130 and GetJulDay giving 10, TStart becomes 120. A run that begins on
      // day 130 itself leaves TStart as it is, since the comparison is strict.
      if (u.maxStartJDforDP1 < startDay_)
        u.TStart = u.maxStartJDforDP1 - u.GetJulDay(u.OpenFixpoint + 1);
    }
  }

  void FindAlbedo() {
    const GridHandle albedo = r_.FindRegistered("albedo");
    if (!albedo)
      Fatal(*r_.log, error_code::kNoFreeEntry,
            "Albedo Grid not found for use within Landuse-Table.\n This grid must be "
            "read in as standard or variable grid (there, it can be created automatically)");
    // Shared with the rest of the model: the set-up neither creates nor counts this grid, but
    // layer 1 writes the land use's albedo into it.
    g_.albedoGrid_ = albedo.Data();
  }

  [[noreturn]] void ThrowNoFreeEntry() {
    Fatal(*r_.log, error_code::kNoFreeEntry, "no free grid found in memory (at position ", 1000,
          ")\n");
  }

  // The registered grid of that name, or a new zero grid at the first free entry.
  Obtained Obtain(const std::string& gridName, int writeCode) {
    Obtained o;
    // A grid found by name keeps its values, and created stays false so that callers can tell them
    // from the zeros of a new grid.
    if (const GridHandle found = r_.FindRegistered(gridName)) {
      o.entry = found.Index();
      o.grid = found.Data();
      return o;
    }
    // Asked anew for each grid, since the registration below takes the entry. The value 0 means
    // that the registry is full.
    o.entry = r_.FirstFreeGridEntry();
    if (o.entry == 0) ThrowNoFreeEntry();
    const RowRange rows = cells_.SetUpRows();
    o.grid = r_.NewCellGrid(rows);
    r_.RegisterGrid(o.entry, gridName, o.grid, nullptr, 1, gridName, writeCode, rows.first,
                    rows.last);
    ++g_.parameterGridCount_;
    o.created = true;
    return o;
  }

  // The same for a grid with a stack of levels 0..levels over the rows.
  Obtained ObtainStack(const std::string& gridName, int writeCode, int levels, RowRange rows) {
    Obtained o;
    if (const StackHandle found = r_.FindRegisteredStack(gridName)) {
      o.entry = found.Index();
      const GridEntry& e = found.Entry();
      // The parameter levels is the highest index, not a count: 7 means the 8 levels 0..7. A found
      // stack may be deeper than asked but not shallower, because later loops index up to that
      // level without a test.
      if (!e.grid || !e.stack || e.levels < levels)
        Fatal(*r_.log, error_code::kRequiredGridMissing, "the grid ", gridName,
              " must hold a stack of ", levels + 1, " levels (0 to ", levels,
              ") for the land-use parameters");
      o.grid = e.grid;
      o.stack = e.stack;
      return o;
    }
    o.entry = r_.FirstFreeGridEntry();
    if (o.entry == 0) ThrowNoFreeEntry();
    o.stack = r_.Alloc3DMatrix(rows.first, rows.last, 1, r_.ncols, levels, r_.nrows);
    o.grid = r_.NewCellGrid(rows);
    r_.RegisterGrid(o.entry, gridName, o.grid, o.stack, levels, gridName, writeCode, rows.first,
                    rows.last);
    ++g_.parameterGridCount_;
    o.created = true;
    return o;
  }

  void ObtainLayer(LayerGrids& family, const char* base, int k, bool* created = nullptr) {
    // The name is the base with the layer number, such as "root_depth1". The vectors of the family
    // must already reach element k, which ObtainAll sees to before its first call.
    const Obtained o = Obtain(LayerName(base, k), 0);
    family.grid[k] = o.grid;
    family.entry[k] = o.entry;
    if (created) *created = o.created;
  }

  void ObtainAll() {
    // Layers count from 1, so element 0 of each family stays null. Families of an unused feature
    // are not sized here, which is why code that indexes them first asks the flag or the vector's
    // size.
    const std::size_t size = static_cast<std::size_t>(L_) + 1;
    for (LayerGrids* family :
         {&g_.rootDepthGrids_, &g_.vegetationCoverageGrids_, &g_.leafAreaIndexGrids_,
          &g_.canopyResistanceGrids_, &g_.interceptionResistanceGrids_, &g_.roughnessLengthGrids_,
          &g_.vegetationStartGrids_, &g_.vegetationStopGrids_, &g_.vegetationDurationGrids_}) {
      family->grid.assign(size, nullptr);
      family->entry.assign(size, 0);
    }
    if (g_.dynamicStartUsed_) {
      for (LayerGrids* family : {&g_.forcingSumGrids_, &g_.phenoStartGrids_, &g_.chillingSumGrids_,
                                 &g_.forcingThresholdGrids_}) {
        family->grid.assign(size, nullptr);
        family->entry.assign(size, 0);
      }
    }
    if (g_.multipleStartTimesUsed_) {
      g_.multipleStartTimes_.assign(size, nullptr);
      g_.multipleStartTimesEntries_.assign(size, 0);
    }

    const Obtained evaporation = Obtain("SurfaceEvaporationResistance", 0);
    g_.evaporationResistanceGrid_ = evaporation.grid;
    g_.evaporationResistanceEntry_ = evaporation.entry;
    if (g_.dynamicStartUsed_) {
      const Obtained sum = Obtain("TemperatureAVG", 0);
      g_.temperatureSumGrid_ = sum.grid;
      g_.temperatureSumEntry_ = sum.entry;
      g_.leafFallStartGrid_ = Obtain("StartDayOfLeaveFall", 0).grid;
      // The stack takes its write code from the entry of "TemperatureAVG", which therefore has to
      // be registered first.
      movingAverage_ =
          ObtainStack("TemperatureMOVAVG7", r_.RegisteredAt(sum.entry).Entry().unitsDigit,
                      kMovingAverageLevels, cells_.SetUpRows());
      g_.movingAverageGrid_ = movingAverage_.grid;
      g_.movingAverageStack_ = movingAverage_.stack;
      g_.movingAverageEntry_ = movingAverage_.entry;
    }
    for (int k = 1; k <= L_; ++k) {
      ObtainLayer(g_.rootDepthGrids_, "root_depth", k);
      ObtainLayer(g_.vegetationCoverageGrids_, "vegetation_coverage_degree", k);
      ObtainLayer(g_.leafAreaIndexGrids_, "leaf_area_index", k);
      ObtainLayer(g_.canopyResistanceGrids_, "SurfaceCanopyResistance", k);
      ObtainLayer(g_.interceptionResistanceGrids_, "SurfaceIntercepResistance", k);
      ObtainLayer(g_.roughnessLengthGrids_, "RoughnessLength", k);
      ObtainLayer(g_.vegetationStartGrids_, "VegetationStart", k);
      ObtainLayer(g_.vegetationStopGrids_, "VegetationStop", k);
      ObtainLayer(g_.vegetationDurationGrids_, "VegetationDuration", k);
      CreatedPhenology& created = created_[k];
      // Only these grids report whether they were created: MakePhenologyValid has to tell a
      // supplied 0 from the 0 of a new grid.
      if (g_.dynamicStartUsed_) {
        ObtainLayer(g_.forcingSumGrids_, "SumOfForcingUnits", k, &created.forcingSum);
        ObtainLayer(g_.phenoStartGrids_, "Pheno_start", k, &created.phenoStart);
        ObtainLayer(g_.chillingSumGrids_, "SumOfChillingUnits", k, &created.chillingSum);
        ObtainLayer(g_.forcingThresholdGrids_, "FStar_ForcingThreshold", k,
                    &created.forcingThreshold);
      }
      if (g_.multipleStartTimesUsed_) {
        const Obtained o = ObtainStack(LayerName("MultipleStartTimes", k), kStartTimesWriteCode,
                                       g_.maxFixpointCount_ + 1, cells_.SetUpRows());
        g_.multipleStartTimes_[k] = o.stack;
        g_.multipleStartTimesEntries_[k] = o.entry;
        created.startTimes = o.created;
        // Each layer replaces the one before, so after the loop WriteEndOfRunStack refers to the
        // stack of the last layer.
        g_.endOfRunStackEntry_ = o.entry;
        g_.endOfRunStack_ = o.stack;
        g_.endOfRunStackLevels_ = g_.maxFixpointCount_ + 1;
      }
    }
  }

  void InitialiseMovingAverage() {
    const Grid zones = r_.ZoneGridHandle().Data();
    const RowRange rows = cells_.SetUpRows();
    // The grid may store just part of the columns of a row, while the stack is filled over all of
    // 1..ncols. The grid is therefore written inside its held columns alone.
    const memory_handling::HeldColumns held(g_.movingAverageGrid_, r_.ncols);
    cells_.ForEachRow(rows, [&](int row) {
      const RowRange stored = held.Of(row);
      for (int col = 1; col <= r_.ncols; ++col) {
        // Cells outside the valid zones get nodata in the grid and on all eight levels; the others
        // start from 0.
        const double value = zones[row][col] <= r_.nodata ? r_.nodata : 0.0;
        if (col >= stored.first && col <= stored.last) g_.movingAverageGrid_[row][col] = value;
        for (int level = 0; level <= kMovingAverageLevels; ++level)
          g_.movingAverageStack_[row][col][level] = value;
      }
    });
  }

  // The cell's fixpoint days: shifted by altitude; for method 5 a
  // forcing-driven fixpoint still ahead of the start date is not reached (-1),
  // and level 0 holds the threshold of the last one passed.
  void InitialiseStartTimes(int k) {
    const Grid zones = r_.ZoneGridHandle().Data();
    const Grid altitudes = r_.ElevationModelHandle().Data();
    const Stack stack = g_.multipleStartTimes_[k];
    const int maxCount = g_.maxFixpointCount_;
    cells_.ForEachRow(cells_.OwnRowsWithHalo(), [&](int row) {
      for (int col = 1; col <= r_.ncols; ++col) {
        double* q = stack[row][col];
        // Halo cells of other processes count as having no land use here, like cells outside the
        // zones and cells where the layer is absent.
        const LanduseRecord* u = zones[row][col] > r_.nodata && cells_.OwnCell(row, col)
                                     ? cells_.LayerLanduse(k, row, col)
                                     : nullptr;
        if (!u) {
          for (int m = 1; m <= maxCount; ++m) q[m] = r_.nodata;
          continue;
        }
        const bool forcingDriven = u->method == LanduseRecord::kDynamicPhenology3;
        q[0] = 0;
        for (int m = 1; m <= maxCount; ++m) {
          // The stack is as deep as the longest fixpoint list of the table, so a shorter list
          // leaves levels over, which are marked nodata.
          if (m > u->fixpointCount) {
            q[m] = r_.nodata;
            continue;
          }
          // The shift is cut towards zero, alike above and below the reference. Day 120 with
          // AltDep 0.03 becomes 121 at altitude 450 (1.5 cut to 1) and 119 at 350.
          const int day = u->JulDays[m];
          // A negative fixpoint is the cell's own start, not a day to shift.
          const double shifted =
              day < 0 ? day
                      : day + std::trunc(u->AltDep[m] * (altitudes[row][col] - kReferenceAltitude));
          // The -1 for the other methods makes the next test take the shifted day whatever the
          // start date is.
          const double threshold = forcingDriven ? u->ForcingThreshold[m] : -1.0;
          // The test uses the unshifted day. With the start on day 100, a fixpoint on day 90 with
          // threshold 50 keeps its shifted day and puts 50 in level 0; one on day 130 with
          // threshold 200 becomes -1 and leaves level 0 at 50.
          q[m] = threshold < 0 || day <= readerStartDay_ ? shifted : -1.0;
          if (forcingDriven && day <= readerStartDay_ && threshold > 0) q[0] = threshold;
        }
      }
    });
  }

  void AttachPhenologyArrays() {
    if (!g_.dynamicStartUsed_) return;
    for (int i = 1; i <= LanduseCount(); ++i) {
      LanduseRecord& u = Table()[i];
      if (!HasDynamicStart(u.method)) continue;
      // The records get the address of the vectors' elements, not of single grids. The vectors
      // must not be resized or reassigned while a record may still read through these links.
      u.SetMultipleStartTimesLink(
          g_.multipleStartTimesUsed_ ? g_.multipleStartTimes_.data() : nullptr,
          g_.maxFixpointCount_);
      u.SetPhenoStartLink(g_.phenoStartGrids_.grid.data());
      u.SetFStarForcingThresholdLink(g_.forcingThresholdGrids_.grid.data());
      u.SetSumOfForcingUnitsLink(g_.forcingSumGrids_.grid.data());
    }
  }

  // Clears one layer at a cell. The flag landuseAbsent separates a valid own cell without this
  // layer from a cell outside the zones or of another process.
  void SetCellNodata(int k, int row, int col, bool landuseAbsent) {
    for (const LayerGrids* family :
         {&g_.rootDepthGrids_, &g_.vegetationCoverageGrids_, &g_.leafAreaIndexGrids_,
          &g_.canopyResistanceGrids_, &g_.interceptionResistanceGrids_, &g_.roughnessLengthGrids_,
          &g_.vegetationStartGrids_, &g_.vegetationStopGrids_, &g_.vegetationDurationGrids_})
      family->grid[k][row][col] = r_.nodata;
    // Without dynamic phenology these vectors are not sized by the set-up, so the flag has to be
    // asked before they are indexed.
    if (g_.dynamicStartUsed_)
      for (const LayerGrids* family : {&g_.forcingSumGrids_, &g_.phenoStartGrids_,
                                       &g_.chillingSumGrids_, &g_.forcingThresholdGrids_})
        family->grid[k][row][col] = r_.nodata;
    // Evaporation resistance and albedo have one grid for all layers, and layer 1 alone writes
    // them. A missing deeper layer must not wipe what layer 1 stored.
    if (k != 1) return;
    g_.evaporationResistanceGrid_[row][col] = r_.nodata;
    // Cells outside the zones or of another process keep the albedo they were read with.
    if (landuseAbsent) g_.albedoGrid_[row][col] = r_.nodata;
  }

  // Phenology grids not supplied, or supplied with negative values, mean
  // "not started": no forcing or chilling yet, the land use's start day and
  // threshold. Only a supplied chilling sum tells that the land use may
  // follow its own chilling model from the start.
  void MakePhenologyValid(const LanduseRecord& u, int k, int row, int col,
                          std::vector<std::atomic<bool>>& chillingKnown) {
    const CreatedPhenology& created = created_[k];
    double& forcing = g_.forcingSumGrids_.grid[k][row][col];
    double& start = g_.phenoStartGrids_.grid[k][row][col];
    double& chilling = g_.chillingSumGrids_.grid[k][row][col];
    double& threshold = g_.forcingThresholdGrids_.grid[k][row][col];
    // This has to be asked before the chilling sum is replaced below, as a negative value turned
    // into 0 would then pass for a supplied one. The created flag is needed for the same reason: a
    // new grid is all 0.
    if (!created.chillingSum && chilling >= 0) {
      // The position comes from the record's address, so u must be an element of the table itself
      // and not a copy.
      const std::size_t position = static_cast<std::size_t>(&u - Table().data());
      // Several rows may set the same flag at once. They all store true and FillLayer reads the
      // flags after the loop, so no stronger ordering is needed.
      chillingKnown[position].store(true, std::memory_order_relaxed);
    }
    if (created.forcingSum || forcing < 0) forcing = 0;
    // A supplied 0 is kept and means no start yet, while a supplied -1 or a new grid takes the
    // land use's TStart.
    if (created.phenoStart || start < 0) start = u.TStart;
    if (created.chillingSum || chilling < 0) chilling = 0;
    if (created.forcingThreshold || threshold < 0) threshold = u.FStar;
  }

  // A start of vegetation before the run (a start day past the latest one,
  // or a supplied "Pheno_start") opens the cell's fixpoint like a start in
  // the run, so that the fixpoints after it follow from the first season.
  void EnterKnownStart(const LanduseRecord& u, int k, int row, int col) {
    // A start that cuts to 0 counts as none, and a positive day already in the stack is kept. With
    // a start of 95.6, open fixpoint 2 and JulDays[3] = 20, level 2 becomes 95 and level 3 becomes
    // 115.
    const double start = std::trunc(g_.phenoStartGrids_.grid[k][row][col]);
    const int open = u.OpenFixpoint;
    double* q = g_.multipleStartTimes_[k][row][col];
    if (start <= 0 || open < 1 || q[open] > 0) return;
    q[open] = start;
    if (open + 1 <= u.fixpointCount) q[open + 1] = start + u.JulDays[open + 1];
  }

  void FillCell(int k, int row, int col, std::vector<std::atomic<bool>>& chillingKnown) {
    // Asked before the land use is looked up, since LayerLanduse stops the run at a value that is
    // no position of the table. Halo cells of another process get nodata here, and ExchangeHalos
    // runs afterwards.
    if (r_.ZoneGridHandle().Data()[row][col] <= r_.nodata || !cells_.OwnCell(row, col)) {
      SetCellNodata(k, row, col, false);
      return;
    }
    const LanduseRecord* use = cells_.LayerLanduse(k, row, col);
    if (!use) {
      SetCellNodata(k, row, col, true);
      return;
    }
    const LanduseRecord& u = *use;
    DiagnosticsLog& log = *r_.log;
    const double h = r_.ElevationModelHandle().Data()[row][col];
    const int d = startDay_;
    const int day = static_cast<int>(start_.day);
    const int month = static_cast<int>(start_.month);
    const int year = static_cast<int>(start_.year);
    if (HasOpenStart(u.method)) MakePhenologyValid(u, k, row, col, chillingKnown);
    // EnterKnownStart reads the start that MakePhenologyValid has just settled, so it follows it.
    // A start-time stack found in the registry is left as supplied.
    if (created_[k].startTimes && HasOpenStart(u.method) && UsesStartTimes(u.method))
      EnterKnownStart(u, k, row, col);

    // These names stand for the cells of the layer's grids: assigning to them is what stores the
    // values, as nothing is written back later. They are bound by position, so their order must
    // match that of ParametersAt.
    auto [root, lai, coverage, canopy, interception, roughness, vegetationStart, vegetationStop] =
        g_.ParametersAt(k, row, col);
    const bool oneLine = u.method == LanduseRecord::kOneLine;
    // Each bit tells whether the table gives the parameter. Without it the grid keeps its value,
    // supplied or 0, which then goes through the bounds below.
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
    // A positive start in a supplied grid is kept. The stop and the duration below are reset
    // whatever their grids held.
    if (vegetationStart <= 0)
      vegetationStart = u.InBalanceVegetationPeriodOnDay(log, d, k, row, col, h);
    g_.vegetationDurationGrids_.grid[k][row][col] = 0;
    vegetationStop = -1;
    if (k == 1) {
      double& evaporation = g_.evaporationResistanceGrid_[row][col];
      if (u.TestInternalParameter(2))
        evaporation = u.SurfaceEvaporationResistanceOnDate(log, day, month, year, k, row, col, h);
      if (u.TestInternalParameter(1))
        g_.albedoGrid_[row][col] = u.AlbedoOnDay(log, d, k, row, col, h);
      evaporation = std::max(evaporation, 0.0);
    }
    // The bounds apply to supplied values too. A new root depth grid whose bit is unset holds 0
    // and ends at 0.01, and a coverage of 1.2 becomes 1.
    root = std::max(root, 0.01);
    roughness = std::max(roughness, 0.01);
    coverage = std::clamp(coverage, 0.0, 1.0);
    lai = std::max(lai, 0.0);
    canopy = std::max(canopy, 0.0);
    interception = std::max(interception, 0.0);
  }

  void FillLayer(int k) {
    std::vector<std::atomic<bool>> chillingKnown(Table().size());
    // The grids hold the stored columns alone: no valid cell lies outside.
    cells_.ForEachRow(cells_.OwnRowsWithHalo(), [&](int row) {
      const RowRange stored = r_.StoredColumnsOf(row);
      for (int col = stored.first; col <= stored.last; ++col) FillCell(k, row, col, chillingKnown);
    });
    // One cell with a supplied chilling sum decides for its whole land use. The records are
    // changed after the loop, so they stay the same while the rows run, and the change holds for
    // the layers filled later.
    for (std::size_t i = 1; i < Table().size(); ++i)
      if (chillingKnown[i].load(std::memory_order_relaxed)) Table()[i].UseForcingStart = 0;
  }

  void ExchangeHalos(int k) {
    r_.MPIExchangeHaloGrid(g_.rootDepthGrids_.entry[k], nullptr);
    r_.MPIExchangeHaloGrid(g_.vegetationCoverageGrids_.entry[k], nullptr);
    r_.MPIExchangeHaloGrid(g_.leafAreaIndexGrids_.entry[k], nullptr);
    r_.MPIExchangeHaloGrid(g_.canopyResistanceGrids_.entry[k], nullptr);
    r_.MPIExchangeHaloGrid(g_.interceptionResistanceGrids_.entry[k], nullptr);
    // One grid for all layers, written with layer 1, so it is exchanged once.
    if (k == 1) r_.MPIExchangeHaloGrid(g_.evaporationResistanceEntry_, nullptr);
    r_.MPIExchangeHaloGrid(g_.roughnessLengthGrids_.entry[k], nullptr);
  }

  LanduseParameterGrids& g_;
  RegistryHolder& r_;
  const LanduseGridCells cells_;
  const int L_;
  const ModelDate start_;
  // Used for the parameter values and compared with the latest start day, while readerStartDay_ is
  // compared with the fixpoint days of the table.
  const int startDay_;        // the start date's day of year
  const int readerStartDay_;  // the same counted with the reader's month table
  std::vector<CreatedPhenology> created_;
  Obtained movingAverage_;
};

// The layer k counts from 1, and the grids must have been obtained. The values share one type, so
// the compiler would not notice two of them changing places; FillCell unpacks them in this order.
LanduseParameterGrids::CellParameters LanduseParameterGrids::ParametersAt(int k, int row, int col) {
  return {rootDepthGrids_.grid[k][row][col],
          leafAreaIndexGrids_.grid[k][row][col],
          vegetationCoverageGrids_.grid[k][row][col],
          canopyResistanceGrids_.grid[k][row][col],
          interceptionResistanceGrids_.grid[k][row][col],
          roughnessLengthGrids_.grid[k][row][col],
          vegetationStartGrids_.grid[k][row][col],
          vegetationStopGrids_.grid[k][row][col]};
}

int LanduseParameterGrids::HostDayOfYear(std::int64_t day, std::int64_t month) const {
  std::int64_t julianDay = day;
  // Adds the lengths of the months before the given one. The 10th of March gives 10 + 31 + 28 = 69
  // where the table has 28 days for February. A month above 12 adds all twelve lengths and reads
  // no further.
  for (std::int64_t m = 1; m < month && m <= 12; ++m) julianDay += host_.daysPerMonth[m];
  return static_cast<int>(julianDay);
}

int LanduseParameterGrids::Generate(int layerCount, const ModelDate& start) {
  *host_.log << "1"
             << "[end-entry]";
  // Without land-use layers nothing is registered and no albedo grid is demanded. Otherwise the
  // layers must reach element layerCount, as the set-up looks them up from 1 to that number.
  if (landuseLayers_.empty()) return 0;
  host_.FindExchangeGrids();
  return SetUp(*this, layerCount, start).Run();
}

void LanduseParameterGrids::SetLanduseLayers(std::vector<Grid> layers, int count) {
  landuseLayers_ = std::move(layers);
  landuseLayerCount_ = count;
}

void LanduseParameterGrids::SetLanduseGrid(Grid landuse) {
  // Element 0 is not one of the layers that the set-up fills, which count from 1. It does make the
  // list non-empty, which is what Generate tests.
  if (landuseLayers_.empty()) landuseLayers_.resize(1);
  landuseLayers_[0] = landuse;
}

void LanduseParameterGrids::SetEndOfRunStack(int entry, Stack stack, int levels) {
  // Replaces the stack that ObtainAll chose. The levels are given as there, as the highest index.
  endOfRunStackEntry_ = entry;
  endOfRunStack_ = stack;
  endOfRunStackLevels_ = levels;
}

void LanduseParameterGrids::WriteEndOfRunStack() {
  if (endOfRunStackEntry_ <= 0 || !endOfRunStack_) return;
  host_.WriteStackTogether(host_.RegisteredAt(endOfRunStackEntry_).Entry().fileName + "_End",
                           endOfRunStack_, endOfRunStackLevels_, host_.asciiGrids,
                           host_.doubleGrids);
  // The pointer is dropped so that a second call writes nothing.
  endOfRunStack_ = nullptr;
}

void LanduseParameterGrids::ClearLanduseLayers() {
  landuseLayers_.clear();
  landuseLayerCount_ = 0;
}

std::vector<Grid> LanduseParameterGrids::DayMemoryGrids() const {
  // The order is part of the stored state: AddStepState and RestoreStepState both walk this list.
  // These three grids come from the dynamic phenology, so both callers return before asking when
  // it is unused.
  std::vector<Grid> grids{temperatureSumGrid_, movingAverageGrid_, leafFallStartGrid_};
  for (std::size_t k = 1; k < forcingSumGrids_.grid.size(); ++k)
    for (const LayerGrids* family :
         {&forcingSumGrids_, &phenoStartGrids_, &chillingSumGrids_, &forcingThresholdGrids_})
      grids.push_back(family->grid[k]);
  return grids;
}

std::vector<LanduseParameterGrids::CellLevels> LanduseParameterGrids::DayMemoryStacks() const {
  // Levels are counts here, not highest indices: 8 for the moving average and, with at most 6
  // fixpoints, 8 for each start-time stack. Without start-time stacks the loop adds nothing.
  std::vector<CellLevels> stacks{{movingAverageStack_, kMovingAverageLevels + 1}};
  for (std::size_t k = 1; k < multipleStartTimes_.size(); ++k)
    stacks.push_back({multipleStartTimes_[k], maxFixpointCount_ + 2});
  return stacks;
}

std::vector<LanduseParameterGrids::DayGrid> LanduseParameterGrids::DayParameterGrids() const {
  std::vector<DayGrid> grids;
  // Before the set-up there are no grids to list, so the albedo and evaporation grids are left out
  // as well.
  if (vegetationDurationGrids_.grid.empty()) return grids;
  for (std::size_t k = 1; k < vegetationDurationGrids_.grid.size(); ++k) {
    const int layer = static_cast<int>(k);
    // The number is the table bit that FillCell tests for the same parameter, and the two must
    // agree. A 0 marks a grid that RestoreStepState takes back at each valid own cell, whatever
    // the table gives.
    for (const auto& [family, bit] : {std::pair{&rootDepthGrids_, 64},
                                      {&vegetationCoverageGrids_, 32},
                                      {&leafAreaIndexGrids_, 16},
                                      {&canopyResistanceGrids_, 4},
                                      {&interceptionResistanceGrids_, 8},
                                      {&roughnessLengthGrids_, 128},
                                      {&vegetationStartGrids_, 0},
                                      {&vegetationStopGrids_, 0},
                                      {&vegetationDurationGrids_, 0}})
      grids.push_back({family->grid[k], layer, bit});
  }
  // The albedo the last step left, the snow model's or the land use's.
  grids.push_back({albedoGrid_, 1, 0});
  grids.push_back({evaporationResistanceGrid_, 1, 2});
  return grids;
}

void LanduseParameterGrids::AddStepState(std::vector<double>& numbers) const {
  // The layout is read back by RestoreStepState and must change in both. First come the day grids
  // cell by cell, nine for each layer plus two, so 20 numbers a cell with two layers. With dynamic
  // phenology there follow the count of averaged days, one flag for each land use, and the memory
  // grids and stacks cell by cell.
  const std::vector<DayGrid> day = DayParameterGrids();
  if (!day.empty())
    ForEachOwnValidCellInOrder(host_, OwnRows(host_), [&](int row, int col) {
      for (const DayGrid& g : day) numbers.push_back(g.grid[row][col]);
    });
  if (!dynamicStartUsed_) return;
  numbers.push_back(movingAverageDays_);
  for (std::size_t i = 1; i < landuse_.size(); ++i) numbers.push_back(landuse_[i].UseForcingStart);
  const std::vector<Grid> memory = DayMemoryGrids();
  const std::vector<CellLevels> stacks = DayMemoryStacks();
  ForEachOwnValidCellInOrder(host_, OwnRows(host_), [&](int row, int col) {
    for (const Grid g : memory) numbers.push_back(g[row][col]);
    for (const auto& [stack, levels] : stacks)
      numbers.insert(numbers.end(), stack[row][col], stack[row][col] + levels);
  });
}

bool LanduseParameterGrids::PermafrostLimitsRoots() const {
  // Element 0 is unused, so a size above 1 means that at least layer 1 exists.
  return rootDepthGrids_.grid.size() > 1 && host_.FindRegistered("PermafrostThawDepth") &&
         host_.FindRegistered("ThawCoeffPermaFrost");
}

double LanduseParameterGrids::DeepestRootDepth(int row, int col) const {
  // Needs at least one layer. A layer absent at the cell holds nodata, which loses to a real depth
  // as long as nodata lies below it.
  double depth = rootDepthGrids_.grid[1][row][col];
  for (std::size_t k = 2; k < rootDepthGrids_.grid.size(); ++k)
    depth = std::max(depth, rootDepthGrids_.grid[k][row][col]);
  return depth;
}

std::size_t LanduseParameterGrids::CapacityDepthCells() const {
  // Rows and columns count from 1, so row 0 and column 0 are spare. With 3 rows and 4 columns
  // there are 20 elements, and cell (3, 4) has index 3 * 5 + 4 = 19, the last one.
  return static_cast<std::size_t>(host_.nrows + 1) * static_cast<std::size_t>(host_.ncols + 1);
}

std::size_t LanduseParameterGrids::CapacityDepthCell(int row, int col) const {
  return static_cast<std::size_t>(row) * static_cast<std::size_t>(host_.ncols + 1) +
         static_cast<std::size_t>(col);
}

void LanduseParameterGrids::AddCapacityDepth(std::vector<double>& numbers) const {
  if (!PermafrostLimitsRoots()) return;
  ForEachOwnValidCellInOrder(host_, OwnRows(host_), [&](int row, int col) {
    // An empty array means that no depths are held yet. The initial depth is then written, so that
    // the number of values stays the same for RestoreCapacityDepth.
    numbers.push_back(capacityDepth_.empty() ? InitialCapacityDepth(row, col)
                                             : capacityDepth_[CapacityDepthCell(row, col)]);
  });
}

bool LanduseParameterGrids::RestoreCapacityDepth(const std::vector<double>& numbers,
                                                 std::size_t& k) {
  if (!PermafrostLimitsRoots()) return true;
  std::size_t cells = 0;
  ForEachOwnValidCellInOrder(host_, OwnRows(host_), [&](int, int) { ++cells; });
  // The difference is unsigned, so k must not lie past the end of numbers. On false neither k nor
  // the depths have changed.
  if (numbers.size() - k < cells) return false;
  capacityDepth_.assign(CapacityDepthCells(), 0);
  ForEachOwnValidCellInOrder(host_, OwnRows(host_), [&](int row, int col) {
    capacityDepth_[CapacityDepthCell(row, col)] = numbers[k++];
  });
  return true;
}

bool LanduseParameterGrids::RestoreStepState(const std::vector<double>& numbers, std::size_t& k) {
  std::size_t cells = 0;
  ForEachOwnValidCellInOrder(host_, OwnRows(host_), [&](int, int) { ++cells; });
  const std::vector<DayGrid> day = DayParameterGrids();
  // Asked before the first grid is written. As in RestoreCapacityDepth, k must not exceed the size
  // of numbers.
  if (numbers.size() - k < cells * day.size()) return false;
  // A parameter the table does not give stays as its grid was read: a
  // warm start may bring a grid of its own.
  const LanduseGridCells layerCells(host_, landuseLayers_, landuse_);
  if (!day.empty())
    ForEachOwnValidCellInOrder(host_, OwnRows(host_), [&](int row, int col) {
      for (const DayGrid& g : day) {
        const LanduseRecord* use =
            g.tableBit ? layerCells.LayerLanduse(g.layer, row, col) : nullptr;
        // The number is taken even where the cell then keeps its own value; otherwise k would fall
        // out of step for the cells after it.
        const double stored = numbers[k++];
        if (!use || use->TestInternalParameter(g.tableBit)) g.grid[row][col] = stored;
      }
    });
  if (!dynamicStartUsed_) return true;
  const std::vector<Grid> memory = DayMemoryGrids();
  const std::vector<CellLevels> stacks = DayMemoryStacks();
  std::size_t perCell = memory.size();
  for (const CellLevels& s : stacks) perCell += static_cast<std::size_t>(s.levels);
  const std::size_t landuses = landuse_.size() - 1;
  // The size is tested first, so numbers[k] exists when its range is asked. With 2 land uses, 10
  // cells, one layer and no start times, a cell has 7 grids and 8 levels, so 1 + 2 + 150 = 153
  // numbers are needed. A false from here comes after the day grids were restored and k moved on.
  if (numbers.size() - k < 1 + landuses + cells * perCell || numbers[k] < 0 ||
      numbers[k] > kMovingAverageLevels)
    return false;
  movingAverageDays_ = static_cast<int>(numbers[k++]);
  // Any stored number but 0 counts as 1.
  for (std::size_t i = 1; i <= landuses; ++i)
    landuse_[i].UseForcingStart = numbers[k++] != 0 ? 1 : 0;
  ForEachOwnValidCellInOrder(host_, OwnRows(host_), [&](int row, int col) {
    for (const Grid g : memory) g[row][col] = numbers[k++];
    for (const auto& [stack, levels] : stacks)
      for (int level = 0; level < levels; ++level) stack[row][col][level] = numbers[k++];
  });
  return true;
}
