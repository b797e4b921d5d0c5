// The dynamic phenology of one day: forcing and chilling sums, the start of
// vegetation, the per-cell start days of the fixpoints and leaf fall, by the
// four models DP1 to DP4. The state lives in per-layer grids; a cell's
// layers share the leaf-fall state.

#include <cmath>

#include "framework/registry_holder.h"
#include "tables/landuse_grid_cells.h"
#include "tables/landuse_parameter_grids.h"

namespace {

using namespace landuse_grids;

constexpr int kColdDaysForLeafFall = 5;

// Forcing units of a day at mean temperature T above the base temperature.
double SigmoidForcing(double T, double base) {
  return T > base ? 28.4 / (1 + std::exp(-0.185 * (T - base - 18.4))) : 0.0;
}

// Chilling units of a day: rising from offset 1 to 1 at the base temperature,
// falling to 0 at offset 2.
double ChillingUnits(double T, double offset1, double base, double offset2) {
  if (T <= offset1 || T >= offset2) return 0;
  if (T <= base) return (T - offset1) / (base - offset1);
  return (T - offset2) / (base - offset2);
}

// The state of one layer at a cell.
struct LayerState {
  double& forcing;    // "SumOfForcingUnits"
  double& start;      // "Pheno_start"
  double& chilling;   // "SumOfChillingUnits"
  double& threshold;  // "FStar_ForcingThreshold"
  double* q;          // "MultipleStartTimes", null without them
};

// The state the layers of a cell share.
struct CellState {
  double T;               // the day's mean temperature
  double drought;         // g of the root-zone moisture, 0 without it
  double movingAverage;   // "TemperatureMOVAVG7"
  double& coldDays;       // level 0 of the moving-average stack
  double& leafFallStart;  // "StartDayOfLeaveFall"
  bool coldDayCounted;    // one cold day per cell and day, whatever the layers
};

class PhenologyOfDay {
 public:
  PhenologyOfDay(const LanduseRecord& use, LayerState& layer, CellState& cell, int day,
                 double nodata)
      : u_(use), s_(layer), c_(cell), d_(day), n_(use.fixpointCount), nodata_(nodata) {}

  void Run() {
    if (u_.method == LanduseRecord::kDynamicPhenology1 || u_.UseForcingStart) {
      Dp1();
    } else if (u_.method == LanduseRecord::kDynamicPhenology2) {
      Dp2();
    } else if (u_.method == LanduseRecord::kDynamicPhenology3) {
      Dp3();
    } else {
      Dp4();
    }
    if (u_.method == LanduseRecord::kDynamicPhenology4) LeafFall();
  }

 private:
  void AddForcing(double f) {
    const double stress = u_.StressFactorDynPhen;
    s_.forcing += stress > 0 ? f * (1 + c_.drought * stress) : f;
  }

  // The first fixpoint 1..n not yet passed on this day (reached today or
  // later, or not reached at all); n + 1 when all lie behind. A level that
  // holds nodata ends the list at the one before it.
  int NextFixpoint() const {
    for (int m = 1; m <= n_; ++m) {
      if (s_.q[m] == nodata_) return m - 1;
      if (s_.q[m] >= d_ || s_.q[m] <= 0) return m;
    }
    return n_ + 1;
  }

  // Today's start of vegetation on fixpoint m; the one after it follows at
  // its distance. Nothing beyond the fixpoint list is written.
  void EnterStart(int m) {
    if (!s_.q || m < 1 || m > n_) return;
    s_.q[m] = d_;
    if (m + 1 <= n_) s_.q[m + 1] = d_ + u_.JulDays[m + 1];
  }

  void ResetStartTimes() {
    if (!s_.q) return;
    for (int m = 1; m <= n_; ++m) {
      const bool pending = u_.method == LanduseRecord::kDynamicPhenology3 &&
                           u_.ForcingThreshold[m] >= 0 && u_.JulDays[m] > d_;
      s_.q[m] = pending ? -1 : u_.JulDays[m];
    }
  }

  void Dp1() {
    if (s_.start < 0 && d_ >= u_.DP1_t1_dorm) {
      AddForcing(SigmoidForcing(c_.T, u_.DP1_T_Bf));
      if (s_.forcing > u_.FStar) {
        s_.start = d_;
        if (s_.q) EnterStart(NextFixpoint());
      }
    }
    if (d_ == u_.JDReset_TStart) {
      s_.forcing = 0;
      s_.start = -1;
      c_.leafFallStart = 0;
      ResetStartTimes();
    }
  }

  void Dp2() {
    if (d_ >= u_.DP2_t0_dorm || d_ < u_.DP2_t1_dorm)
      s_.chilling += ChillingUnits(c_.T, u_.DP2_Offset_1, u_.DP2_T_Bc, u_.DP2_Offset_2);
    if (s_.start < 0 && d_ >= u_.DP2_t1_dorm) {
      AddForcing(SigmoidForcing(c_.T, u_.DP2_T_Bf));
      if (s_.forcing > s_.threshold) s_.start = d_;
    }
    if (d_ == u_.JDReset_TStart) {
      s_.forcing = 0;
      s_.start = -1;
    }
    if (d_ == u_.DP2_t0_dorm - 1) s_.chilling = 0;
    if (d_ == u_.DP2_t1_dorm - 1)
      s_.threshold = u_.DP2_Par_a * std::exp(s_.chilling * u_.DP2_Par_b);
  }

  // Fixpoints driven by forcing are reached when the forcing sum reaches
  // their threshold, at the latest on their nominal day.
  void Dp3() {
    double* q = s_.q;
    const int m = NextFixpoint();
    const bool listed = m >= 1 && m <= n_;
    if (listed && u_.JulDays[m] <= d_ && u_.ForcingThreshold[m] > 0) {
      q[m] = u_.JulDays[m];
      q[0] = u_.ForcingThreshold[m];
    }
    if (c_.T > u_.DP1_T_Bf) AddForcing(c_.T - u_.DP1_T_Bf);
    if (listed && q[m] < 0 && s_.forcing >= u_.ForcingThreshold[m]) {
      q[m] = d_;
      q[0] = u_.ForcingThreshold[m];
    }
    if (d_ == 1) {
      s_.forcing = 0;
      q[0] = 0;
      for (int j = 1; j <= n_; ++j)
        q[j] = u_.ForcingThreshold[j] < 0 || u_.JulDays[j] < 2 ? u_.JulDays[j] : -1;
    }
  }

  void Dp4() {
    if (s_.start < 0 && d_ >= u_.DP4_t1_dorm) {
      const int m = NextFixpoint();
      if (c_.T >= u_.DP4_T1) AddForcing(c_.T - u_.DP4_T1);
      if (s_.forcing > s_.threshold) {
        s_.start = d_;
        EnterStart(m);
      }
    }
    if ((d_ >= u_.DP4_t0_dorm || s_.start < 0) && c_.T <= u_.DP4_T0) s_.chilling += 1;
    if (d_ == u_.JDReset_TStart) {
      s_.forcing = 0;
      s_.start = -1;
      c_.leafFallStart = 0;
      ResetStartTimes();
    }
    if (d_ == u_.DP4_t0_dorm - 1) s_.chilling = 0;
    if (s_.start < 0 && d_ >= u_.DP4_t1_dorm - 1)
      s_.threshold =
          s_.chilling > 0 ? u_.DP4_Par_a + u_.DP4_Par_b * std::log(s_.chilling) : u_.DP4_Par_a;
  }

  // Leaf fall starts after five days below the xylem-stop temperature, or
  // by the land use's fixpoint rule. Started today by another layer of the
  // cell, it may start in this layer too.
  void LeafFall() {
    const bool open = c_.leafFallStart <= 0 || c_.leafFallStart == d_;
    if (d_ < u_.DP4_t_xs1 || s_.start <= 0 || !open) return;
    if (!c_.coldDayCounted) {
      c_.coldDays = c_.movingAverage >= u_.DP4_T_xylstop ? 0 : c_.coldDays + 1;
      c_.coldDayCounted = true;
    }
    const int p = u_.DP4_SPSLF;
    const bool starts =
        c_.coldDays >= kColdDaysForLeafFall || p < 0 || p > n_ || d_ >= u_.JulDays[p];
    if (!starts) return;
    // Only a fixpoint of the list (1..n) moves.
    if (s_.q && p >= 1 && p <= n_) {
      double* q = s_.q;
      if (p + 1 <= n_) q[p + 1] += d_ - q[p];
      q[p] = d_;
      for (int j = 1; j < p; ++j)
        if (q[j] > d_ || q[j] < 0 || q[j] < q[j - 1]) q[j] = d_ - 1;
    }
    c_.leafFallStart = d_;
  }

  const LanduseRecord& u_;
  LayerState& s_;
  CellState& c_;
  const int d_;
  const int n_;
  const double nodata_;
};

}  // namespace

void LanduseParameterGrids::AccumulateForcingUnits(int julianDay, int layerCount) {
  // From its dormancy day on, a land use follows its own chilling model.
  for (std::size_t i = 1; i < landuse_.size(); ++i) {
    LanduseRecord& u = landuse_[i];
    if ((u.method == LanduseRecord::kDynamicPhenology2 && julianDay == u.DP2_t0_dorm) ||
        (u.method == LanduseRecord::kDynamicPhenology4 && julianDay == u.DP4_t0_dorm))
      u.UseForcingStart = 0;
  }
  const Grid moisture = rootZoneMoistureGrid_;
  const LanduseGridCells cells(host_, landuseLayers_, landuse_);
  cells.ForEachOwnCell(true, [&](int row, int col) {
    CellState cell{temperatureSumGrid_[row][col], 0.0,
                   movingAverageGrid_[row][col],  movingAverageStack_[row][col][0],
                   leafFallStartGrid_[row][col],  false};
    for (int k = 1; k <= layerCount; ++k) {
      const LanduseRecord* use = cells.LayerLanduse(k, row, col);
      if (!use || !HasDynamicStart(use->method)) continue;
      const double dry = use->HReduDry;
      cell.drought =
          moisture && moisture[row][col] >= dry ? (moisture[row][col] - dry) / (150 - dry) : 0.0;
      LayerState layer{forcingSumGrids_.grid[k][row][col], phenoStartGrids_.grid[k][row][col],
                       chillingSumGrids_.grid[k][row][col],
                       forcingThresholdGrids_.grid[k][row][col],
                       multipleStartTimes_.empty() ? nullptr : multipleStartTimes_[k][row][col]};
      PhenologyOfDay(*use, layer, cell, julianDay, host_.nodata).Run();
    }
  });
}
