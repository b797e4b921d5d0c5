// The per-step update of the land-use parameter grids: the day's temperature
// sum every step; on the last step of a day the moving average, the dynamic
// phenology, the parameters of the new day and the vegetation-period flags;
// the vegetation-period counters every step.

#include <algorithm>
#include <iomanip>

#include "framework/calendar.h"
#include "framework/cell_loop.h"
#include "framework/fatal_error.h"
#include "framework/grid_registry.h"
#include "framework/registry_holder.h"
#include "tables/landuse_day_classes.h"
#include "tables/landuse_grid_cells.h"
#include "tables/landuse_parameter_grids.h"

namespace {

using namespace landuse_grids;

// The stack of the moving average must have this many levels above level 0, since the daily means
// are kept at levels 1 to 7.
constexpr int kMovingAverageDays = 7;
// A last step with this year counts as no step yet, so CheckDayEnd gives no warning about a day
// before it.
constexpr std::int64_t kNoStep = -9999;

// An interval of 0 would divide by zero in the remainder, so it matches the value 0 alone. With an
// interval of 6, the hours 0, 6, 12, 18 and 24 pass.
bool IsMultiple(std::int64_t value, int interval) {
  return interval == 0 ? value == 0 : value % interval == 0;
}

}  // namespace

// One step of the update; the TOPMODEL build has one process, no root-zone
// moisture, the set-up's limits and no vegetation-period flags.
class LanduseParameterGrids::StepUpdate {
 public:
  // An instance serves a single call of Update. Whatever must outlast the step is therefore
  // written through g_, not kept in a member here.
  StepUpdate(LanduseParameterGrids& grids, const ModelDate& date, const StepEndShift& minToIntEnd,
             bool topmodel, const SoilStorageGrids* storages)
      : g_(grids),
        r_(grids.host_),
        cells_(grids.host_, grids.landuseLayers_, grids.landuse_),
        date_(date),
        minToIntEnd_(minToIntEnd),
        topmodel_(topmodel),
        storages_(storages) {}

  // Runs before the other steps, which use the grid pointers unchecked. The pointers are kept in
  // the parameter grids object, so the registry is searched for them once and not every step.
  void LookUpGrids() {
    if (g_.dynamicStartUsed_ && !g_.temperatureLookedUp_) {
      const GridHandle temperature = r_.FindRegistered("temperature");
      if (!temperature)
        Fatal(*r_.log, error_code::kRequiredGridMissing, "could not find grid with label \"",
              "temperature", "\". \nThis grid must be present (either by interpolating ",
              "or by reading or as standard grid) for using dynamic phenology");
      g_.temperatureGrid_ = temperature.Data();
      if (!topmodel_) g_.rootZoneMoistureGrid_ = r_.FindRegistered("MeanThetaInRootZone").Data();
      g_.temperatureLookedUp_ = true;
    }
    if (storages_ && !g_.availableSoilMoistureGrid_) {
      g_.availableSoilMoistureGrid_ = r_.RequireRegistered("available_soil_moisture").Data();
      g_.topmodelSoilStorageGrid_ = r_.RequireRegistered("soil_storage").Data();
      // Without permafrost the pointer stays null, which CapacityDepth takes as no limit by the
      // thaw depth.
      if (g_.PermafrostLimitsRoots())
        g_.thawDepthGrid_ = r_.FindRegistered("PermafrostThawDepth").Data();
      // The set-up made the capacity for the table's root depth; a warm
      // start brings the depth it stood for.
      if (g_.capacityDepth_.empty() && Layers() >= 1) {
        // Cells that the loop below does not visit keep 0, and AdaptSoilStorages leaves the stores
        // alone where the depth before is 0.
        g_.capacityDepth_.assign(g_.CapacityDepthCells(), 0);
        ForEachCell([&](int row, int col) {
          g_.capacityDepth_[g_.CapacityDepthCell(row, col)] = g_.InitialCapacityDepth(row, col);
        });
      }
    }
    if (!topmodel_) r_.FindExchangeGrids();
  }

  // The layers that have parameter grids.
  int Layers() const { return static_cast<int>(g_.vegetationDurationGrids_.grid.size()) - 1; }

  // SetParametersOfDay keeps its classes per thread for this loop, so a body should write only to
  // its own cell or to state of its thread.
  template <typename Body>
  void ForEachCell(Body&& body) {
    cells_.ForEachOwnCell(!topmodel_, body);
  }

  // Weights each step by its share of the day, so that the sum at the end of the day is the daily
  // mean: 24 steps of 60 minutes at 10 degrees add 24 * 60 / 1440 * 10 = 10. Dividing by 1440.0
  // keeps the share from being cut to 0 as an integer.
  void AddStepTemperature(int stepMinutes) {
    const double share = stepMinutes / 1440.0;
    ForEachCell([&](int row, int col) {
      g_.temperatureSumGrid_[row][col] += share * g_.temperatureGrid_[row][col];
    });
  }

  // Records that never end a day would leave the vegetation of the start
  // date in place without a word: say so once.
  void CheckDayEnd(bool dayEnd) {
    // This is a reference, so the warning has to be written before lastUpdateStep_ takes the new
    // date below.
    const ModelDate& last = g_.lastUpdateStep_;
    const bool newDay =
        last.day != date_.day || last.month != date_.month || last.year != date_.year;
    if (newDay) {
      if (last.year != kNoStep && !g_.updateDayEnded_ && !g_.dayEndWarningGiven_) {
        *r_.log << "WARNING: no time step of " << last.day << "." << last.month << "." << last.year
                << " ended the day (the last was stamped hour " << last.hour
                << "; with min_to_int_end of " << minToIntEnd_.minutes
                << " minutes a day ends on the step where hour + min_to_int_end / 60 = 24): "
                   "the land-use parameters and the dynamic phenology are updated only on "
                   "that step, so the vegetation keeps the parameters of its last update (at "
                   "first those of the start date) on every day without it"
                << "[end-entry]";
        g_.dayEndWarningGiven_ = true;
      }
      g_.updateDayEnded_ = false;
    }
    g_.lastUpdateStep_ = date_;
    // Set after the reset for a new day, so that a day with a single step, which both begins and
    // ends it, counts as ended.
    if (dayEnd) g_.updateDayEnded_ = true;
  }

  // An interval of 1 logs each daily update. Otherwise the end hour of lastDailyUpdate_ decides,
  // which Update sets only after this call.
  void LogStepUpdate() {
    DiagnosticsLog& log = *r_.log;
    const int interval = r_.GetLogInterval();
    if (interval == 1) {
      log << "INFO: " << std::setw(20) << "actual parameters"
          << " " << date_.day << "." << date_.month << "." << date_.year << " " << date_.hour
          << ". h"
          << "[end-entry]";
    } else if (IsMultiple(calendar::StepEndHour(g_.lastDailyUpdate_.hour, minToIntEnd_.minutes),
                          interval)) {
      log << "INFO: " << std::setw(20) << "actual parameters"
          << " " << date_.day << "." << date_.month << "." << date_.year << " " << date_.hour
          << ". h "
          << "(time of meteo data)"
          << "[end-entry]";
    }
  }

  // Needs the temperature sum of the whole day, so it runs after the last step was added and
  // before ResetTemperatureSum.
  void UpdateMovingAverage() {
    // In the first week the sum is divided by the days so far, which relies on levels not yet
    // filled being 0. On the third day, means of 6, 9 and 12 give 27 / 3 = 9.
    g_.movingAverageDays_ = std::min(g_.movingAverageDays_ + 1, kMovingAverageDays);
    const double days = g_.movingAverageDays_;
    ForEachCell([&](int row, int col) {
      double* levels = g_.movingAverageStack_[row][col];
      // Moves levels 1 to 6 up to 2 to 7 and drops the oldest mean; level 0, the cold-day count,
      // is not touched. The ranges overlap, so the copy has to start at the upper end or level 1
      // would be repeated upwards.
      std::copy_backward(levels + 1, levels + kMovingAverageDays, levels + kMovingAverageDays + 1);
      levels[1] = g_.temperatureSumGrid_[row][col];
      double sum = 0;
      for (int level = 1; level <= kMovingAverageDays; ++level) sum += levels[level];
      g_.movingAverageGrid_[row][col] = sum / days;
    });
    r_.OutputRegistryGrid(g_.movingAverageEntry_);
  }

  // The vegetation duration is not among these grids; CountVegetationDuration alone sets it to
  // nodata, where a cell has no zone.
  void SetCellNodata(int k, int row, int col) {
    for (const LayerGrids* family :
         {&g_.rootDepthGrids_, &g_.vegetationCoverageGrids_, &g_.leafAreaIndexGrids_,
          &g_.canopyResistanceGrids_, &g_.interceptionResistanceGrids_, &g_.roughnessLengthGrids_,
          &g_.vegetationStartGrids_, &g_.vegetationStopGrids_})
      family->grid[k][row][col] = r_.nodata;
    if (k != 1) return;
    g_.albedoGrid_[row][col] = r_.nodata;
    g_.evaporationResistanceGrid_[row][col] = r_.nodata;
  }

  // The parameters of the day of one layer at a cell that its land use selects.
  LanduseDayClasses::Values AskValues(const LanduseRecord& u, int k, int row, int col, int d,
                                      double h) const {
    DiagnosticsLog& log = *r_.log;
    const int day = static_cast<int>(date_.day);
    const int month = static_cast<int>(date_.month);
    const int year = static_cast<int>(date_.year);
    LanduseDayClasses::Values v;
    // Albedo and evaporation resistance have one grid each, for layer 1, so deeper layers do not
    // ask for them.
    if (k == 1) {
      if (u.TestInternalParameter(1)) v.albedo = u.AlbedoOnDay(log, d, k, row, col, h);
      if (u.TestInternalParameter(2))
        v.evaporation = u.SurfaceEvaporationResistanceOnDate(log, day, month, year, k, row, col, h);
    }
    // A value whose bit is not set stays as Values initialises it. SetLayerParameters tests the
    // same bits before it copies, so a bit changed here must be changed there too.
    if (u.TestInternalParameter(64)) v.root = u.RootDepthOnDay(log, d, k, row, col, h);
    if (u.TestInternalParameter(16)) v.lai = u.LeafAreaIndexOnDay(log, d, k, row, col, h);
    if (u.TestInternalParameter(32)) v.coverage = u.VegetationCoverageOnDay(log, d, k, row, col, h);
    if (u.TestInternalParameter(4))
      v.canopy = u.SurfaceCanopyResistanceOnDate(log, day, month, year, k, row, col, h);
    if (u.TestInternalParameter(8))
      v.interception = u.SurfaceIntercepResistanceOnDate(log, day, month, year, k, row, col, h);
    if (u.TestInternalParameter(128)) v.roughness = u.RoughnessLengthOnDay(log, d, k, row, col, h);
    return v;
  }

  // The parameters of the day of one layer at a cell.
  void SetLayerParameters(int k, int row, int col, int d, int dayOfYear,
                          LanduseDayClasses& classes) {
    const LanduseRecord* use = cells_.LayerLanduse(k, row, col);
    if (!use) {
      SetCellNodata(k, row, col);
      return;
    }
    const LanduseRecord& u = *use;
    DiagnosticsLog& log = *r_.log;
    const double h = r_.ElevationModelHandle().Data()[row][col];
    // The members are references, so an assignment to one of these names writes straight into the
    // grid cell.
    auto [root, lai, coverage, canopy, interception, roughness, vegetationStart, vegetationStop] =
        g_.ParametersAt(k, row, col);
    LanduseDayClasses::Slot* slot = nullptr;
    LanduseDayClasses::Values own;
    const auto ask = [&] { return AskValues(u, k, row, col, d, h); };
    // Where the values depend on altitude alone, cells of the same layer and land use can share an
    // answer through the day's classes; other land uses are asked cell by cell.
    if (u.FollowsAltitudeOnly()) {
      // The pointer difference is the record's index in the land-use table, which holds only while
      // LayerLanduse returns pointers into that table.
      const auto position = static_cast<int>(use - g_.landuse_.data());
      slot = &classes.Find(k, position, u, h, ask);
    } else {
      own = ask();
    }
    const LanduseDayClasses::Values& v = slot ? slot->values() : own;
    if (k == 1) {
      if (u.TestInternalParameter(1)) g_.albedoGrid_[row][col] = v.albedo;
      if (u.TestInternalParameter(2)) g_.evaporationResistanceGrid_[row][col] = v.evaporation;
    }
    // A parameter without its bit keeps what the grid holds, but still passes through the limits
    // further down.
    if (u.TestInternalParameter(64)) root = v.root;
    if (u.TestInternalParameter(16)) lai = v.lai;
    if (u.TestInternalParameter(32)) coverage = v.coverage;
    if (u.TestInternalParameter(4)) canopy = v.canopy;
    if (u.TestInternalParameter(8)) interception = v.interception;
    if (u.TestInternalParameter(128)) roughness = v.roughness;

    // A land use without a reset day of its own follows the table's, so
    // that its balance period starts again every year.
    const int resetDay = u.JDVegetationResetForBalance >= 1
                             ? u.JDVegetationResetForBalance
                             : g_.landuse_[0].JDVegetationResetForBalance;
    // Clearing both days here makes the two conditions below ask for a new start and stop on this
    // same day.
    if (dayOfYear == resetDay) {
      vegetationStart = -1;
      vegetationStop = -1;
      g_.vegetationDurationGrids_.grid[k][row][col] = 0;
    }
    const auto askStart = [&] { return u.InBalanceVegetationPeriodOnDay(log, d, k, row, col, h); };
    const auto askStop = [&] { return u.BalanceVegetationStopOnDay(log, d, k, row, col, h); };
    // A positive start is kept until the reset day, while 0 or less is asked again every day. The
    // stop differs: 0 is kept and only a negative value is asked again. The answers are fetched
    // through lambdas, so nothing is asked where the value stands.
    if (vegetationStart <= 0) vegetationStart = slot ? slot->Start(askStart) : askStart();
    if (vegetationStop < 0) vegetationStop = slot ? slot->Stop(askStop) : askStop();

    root = std::max(root, LanduseParameterGrids::kLeastRootDepth);
    coverage = std::clamp(coverage, 0.0, 1.0);
    lai = std::max(lai, 0.0);
    interception = std::max(interception, 0.0);
    // The builds limit differently: a roughness of 0.005 becomes 0.01 with TOPMODEL but stays
    // 0.005 otherwise, where only zero or less is replaced. Negative canopy and evaporation
    // resistances are raised to 0 with TOPMODEL only.
    if (topmodel_) {
      canopy = std::max(canopy, 0.0);
      roughness = std::max(roughness, 0.01);
      if (k == 1)
        g_.evaporationResistanceGrid_[row][col] =
            std::max(g_.evaporationResistanceGrid_[row][col], 0.0);
    } else if (roughness <= 0) {
      roughness = 0.01;
    }
  }

  // The root depth the usable field capacity stands for after the day's
  // update: the deepest root zone, with layer 1 no deeper than the thaw
  // depth where permafrost limits it (the snow model lowers that layer's
  // grid in its own step), and no shallower than the table's least root
  // depth, so that a frozen cell keeps a store to fill.
  double CapacityDepth(int row, int col) const {
    // With a root depth of 1.2 m in layer 1, a thaw depth of 0.4 m and 0.6 m in layer 2, the
    // result is 0.6 m: the thaw depth limits layer 1 before the maximum is taken.
    double depth = g_.rootDepthGrids_.grid[1][row][col];
    if (g_.thawDepthGrid_) depth = std::min(depth, g_.thawDepthGrid_[row][col]);
    for (int k = 2; k <= Layers(); ++k)
      depth = std::max(depth, g_.rootDepthGrids_.grid[k][row][col]);
    return std::max(depth, LanduseParameterGrids::kLeastRootDepth);
  }

  // The usable field capacity follows the root depth it stands for: a
  // shallower root zone hands the soil below it with its water to the
  // inactive store, a deeper one takes it back (beyond the inactive store
  // at full capacity).
  void AdaptSoilStorages(int row, int col) {
    // The new depth is stored even when the function returns early below, so the record stays in
    // step with the root depth of a cell whose stores do not change.
    double& depth = g_.capacityDepth_[g_.CapacityDepthCell(row, col)];
    const double depthBefore = depth;
    depth = CapacityDepth(row, col);
    double& A = g_.availableSoilMoistureGrid_[row][col];
    if (A <= 0 || depthBefore <= 0) return;
    double& N = g_.topmodelSoilStorageGrid_[row][col];
    double& G1 = storages_->oldStorage[row][col];
    double& G2 = storages_->saturatedPartition[row][col];
    double& G3 = storages_->inactiveCapacity[row][col];
    double& G4 = storages_->inactiveMoisture[row][col];
    // The capacity scales with the depth: 100 at 1.0 m becomes 50 at 0.5 m.
    const double next = A * depth / depthBefore;
    if (next < A) {
      // Mixes the water of the soil handed over into the inactive store, weighted by capacity.
      // With A 100, next 50, N 0.8, G3 20 and G4 0.5, G4 becomes (10 + 40) / 70 = 0.71 and G3
      // becomes 70. G4 must be computed before G3 grows; N keeps its value.
      G4 = (G4 * G3 + (A - next) * N) / (G3 + A - next);
      G3 += A - next;
    } else if (next > A) {
      if (A + G3 < next) {
        // Both stores' deficits carry over and the soil beyond them joins full. With A 100, next
        // 150, N 0.8, G3 20 and G4 0.5, the deficits 20 and 10 give N = (150 - 30) / 150 = 0.8.
        N = (G3 * (G4 - 1) + (N - 1) * A + next) / next;
        G3 = 0;
        G4 = 1;
      } else {
        // The inactive store covers the growth and gives water at its own relative moisture, so G4
        // stays. With A 100, next 110, N 0.8 and G4 0.5, N becomes (80 + 5) / 110 = 0.77.
        N = (N * A + (next - A) * G4) / next;
        G3 -= next - A;
      }
    }
    // Keeps the product A * (1 - G2) unchanged: 0.9 at a capacity of 100 becomes 0.8 at 50. It
    // needs the old capacity, so A is assigned last.
    G2 = A * (G2 - 1) / next + 1;
    G1 = N;
    A = next;
  }

  void SetParametersOfDay(int d) {
    const int dayOfYear = LanduseRecord::DayOfYear(
        static_cast<int>(date_.day), static_cast<int>(date_.month), static_cast<int>(date_.year));
    // Made anew for each daily update, so no value of an earlier day is reused, and held per
    // thread, so that threads do not share slots.
    PerThread<LanduseDayClasses> classes(LanduseDayClasses(
        Layers(), static_cast<int>(g_.landuse_.size()) - 1, g_.maxFixpointCount_));
    ForEachCell([&](int row, int col) {
      LanduseDayClasses& mine = classes.Mine();
      for (int k = 1; k <= Layers(); ++k) SetLayerParameters(k, row, col, d, dayOfYear, mine);
      // Comes after all layers of the cell, because the capacity depth is the deepest of their new
      // root depths.
      if (storages_) AdaptSoilStorages(row, col);
    });
  }

  void ResetTemperatureSum() {
    ForEachCell([&](int row, int col) { g_.temperatureSumGrid_[row][col] = 0; });
  }

  void RaiseVegetationPeriodFlags() {
    // The reset and write days come from record 0, which an empty table does not have.
    if (g_.landuse_.empty()) return;
    const int dayOfYear = LanduseRecord::DayOfYear(
        static_cast<int>(date_.day), static_cast<int>(date_.month), static_cast<int>(date_.year));
    const LanduseRecord& table = g_.landuse_[0];
    const bool reset = dayOfYear == table.JDVegetationResetForBalance;
    const bool write = dayOfYear == table.JDVegetationWriteForBalance;
    r_.RaiseVegetationFlags(write, reset);
  }

  // The runs of every own row, from the grids as they stand.
  void FindDurationRuns() {
    const Grid zones = r_.ZoneGridHandle().Data();
    g_.durationRuns_.resize(static_cast<std::size_t>(Layers()) + 1);
    // Everything is sized before the loop, so that the work on a row changes only that row's
    // vectors. The extra entry allows for rows counted from 1.
    for (auto& rows : g_.durationRuns_) rows.resize(static_cast<std::size_t>(r_.nrows) + 1);
    cells_.ForEachRow(OwnRows(r_), [&](int row) {
      const RowExtent extent =
          r_.rowExtent ? (*r_.rowExtent)[static_cast<std::size_t>(row)] : RowExtent{1, r_.ncols};
      for (int k = 1; k <= Layers(); ++k) {
        std::vector<DurationRun>& runs =
            g_.durationRuns_[static_cast<std::size_t>(k)][static_cast<std::size_t>(row)];
        runs.clear();
        for (int col = extent.first; col <= extent.last; ++col) {
          if (!topmodel_ && !cells_.OwnCell(row, col)) continue;
          bool counts = false;
          if (zones[row][col] > r_.nodata) {
            // The duration grows from the day a start is set until a stop above 0 is set. A cell
            // in a zone but outside that period joins no run, so its duration stays as it is.
            if (!(g_.vegetationStartGrids_.grid[k][row][col] >= 0 &&
                  g_.vegetationStopGrids_.grid[k][row][col] <= 0))
              continue;
            counts = true;
          }
          // A skipped column ends the run, as the last column is then no longer the neighbour.
          // Counting cells in columns 3, 4, 5 and 7 give the runs 3 to 5 and 7 to 7.
          if (!runs.empty() && runs.back().last == col - 1 && runs.back().counts == counts)
            runs.back().last = col;
          else
            runs.push_back({col, col, counts});
        }
      }
    });
    g_.durationRunsFound_ = true;
  }

  // Counts model steps, not days. Using the stored runs avoids testing zone, start and stop of
  // each cell on every step.
  void CountVegetationDuration() {
    if (!g_.durationRunsFound_) FindDurationRuns();
    const double nodata = r_.nodata;
    cells_.ForEachRow(OwnRows(r_), [&](int row) {
      for (int k = 1; k <= Layers(); ++k) {
        double* duration = g_.vegetationDurationGrids_.grid[k][row];
        for (const DurationRun& run :
             g_.durationRuns_[static_cast<std::size_t>(k)][static_cast<std::size_t>(row)]) {
          if (run.counts)
            for (int col = run.first; col <= run.last; ++col) duration[col] += 1;
          else
            for (int col = run.first; col <= run.last; ++col) duration[col] = nodata;
        }
      }
    });
  }

 private:
  LanduseParameterGrids& g_;
  RegistryHolder& r_;
  const LanduseGridCells cells_;
  const ModelDate date_;
  const StepEndShift minToIntEnd_;
  const bool topmodel_;
  const SoilStorageGrids* storages_;
};

// The order matters: the step's temperature is added before the day is closed, and the sum is
// cleared only after the moving average has taken it.
void LanduseParameterGrids::Update(const ModelDate& date, int stepMinutes,
                                   const StepEndShift& minToIntEnd, bool topmodel,
                                   const SoilStorageGrids* storages) {
  StepUpdate update(*this, date, minToIntEnd, topmodel, storages);
  // Without layer grids the temperature sum, the moving average and the flags are still updated,
  // but the parameters and counters are skipped.
  const bool parameterGrids = !vegetationDurationGrids_.grid.empty();
  update.LookUpGrids();
  if (dynamicStartUsed_) update.AddStepTemperature(stepMinutes);
  const bool dayEnd = calendar::EndsDay(date.hour, minToIntEnd.minutes);
  update.CheckDayEnd(dayEnd);
  if (dayEnd) {
    update.LogStepUpdate();
    if (dynamicStartUsed_) update.UpdateMovingAverage();
    if (parameterGrids) {
      lastDailyUpdate_ = date;
      const int d = HostDayOfYear(date.day, date.month);
      if (dynamicStartUsed_) AccumulateForcingUnits(d, update.Layers());
      update.SetParametersOfDay(d);
      // The new starts and stops change which cells count, so the runs must be found again;
      // otherwise the counters would follow the previous day's periods.
      durationRunsFound_ = false;
    }
    if (dynamicStartUsed_) update.ResetTemperatureSum();
    if (!topmodel) update.RaiseVegetationPeriodFlags();
  }
  // Runs after the daily update, so the last step of a day is already counted by the newly set
  // starts and stops.
  if (parameterGrids) update.CountVegetationDuration();
}
