// The subbasins' runoff of the unsaturated zone on a basin divided among
// processes: the outlet zones and the baseflow are reduced to process 0,
// whose runoff does not depend on the division, the threads or the
// sub-steps, from the first step on.
#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "framework/parallel.h"
#include "registry_lookup.h"
#include "set_up_run_fixture.h"
#include "sub_model_args.h"
#include "test_layouts.h"
#include "test_support.h"
#include "unsatzon/unsatzon.h"
#include "unsatzon_basin.h"

namespace {

using kalmo_test::SetUpRun;

double FlowTime(int r, int c) { return 3600.0 * (1 + (r + c) % 4) - 500; }  // zones 1 to 4
double Weight(int r, int c) { return 0.6 + 0.1 * ((r + 2 * c) % 4); }

struct RunoffRun {
  // Grids and settings a case adds before the model is built.
  using Extra = std::function<void(kalmo_test::SetUpRun&, UnsatzonArgs&)>;
  explicit RunoffRun(int subSteps, const Extra& extra = nullptr,
                     const std::vector<std::string>& rows = kalmo_test::kTwoSubbasins)
      : run(rows, 100) {
    run.Give(
        "[elevation_model]", "dem.asc", [](int r, int c) { return 400.0 + 3 * r + c; }, true);
    const Grid zones = run.twin.table[1].grid;
    run.Give("zonegrid_soilmodel", "subbasins.asc", [zones](int r, int c) { return zones[r][c]; });
    run.Give("precipitation", "rain.asc", [](int, int) { return 0.0; });
    run.Give("flow_times", "flow_times.asc", FlowTime);
    run.Give("RelCellArea", "weights.asc", Weight);
    for (const std::string& name : kalmo_test::kUnsatzonRequiredGrids)
      run.Give(name, name + ".asc", [&name](int, int) {
        return name == "soil_types" || name == "landuse1" ? 1.0 : 0.0;
      });
    kalmo_test::WriteTextFile(dir.file("run.ctl"), kalmo_test::TwoSubbasinUnsatzonSection());
    UnsatzonArgs args;
    args.base = kalmo_test::SubModelArgsOf(run.d, run.run.registry.data(), run.run.log,
                                           dir.file("run.ctl"), &run.outputDirectory);
    args.base.soilTypeTable = &soils;
    args.base.landuseTable = &landuse;
    args.base.subStepCount = subSteps;
    landuse.resize(2);
    if (extra) extra(run, args);
    model = std::make_unique<unsatzonmodellklasse>(error, args, nullptr);
    if (error == 0) model->InitTracers(error, 0, nullptr, nullptr, 0);
  }
  ~RunoffRun() {
    if (model) model->Cleanup();
  }
  Grid operator()(const char* name) { return run.run.registry[RegistryIndex(run.d, name)].grid; }

  SetUpRun run;
  kalmo_test::TempDir dir;
  SoilTypeTable soils = kalmo_test::LoamTable({6}, 0.3);
  LanduseTable landuse;
  std::unique_ptr<unsatzonmodellklasse> model;
  int error = -1;
};

// The direct runoff's zones as one process sums them: each row's cells in
// column order, each block's rows in order, then the blocks in order, the
// sub-steps in order; the start weights summed so, cumulated and scaled to
// the sub-steps.
class OneProcessZones {
 public:
  OneProcessZones(const std::vector<std::string>& rows, int subSteps)
      : rows_(rows), subSteps_(subSteps), sx_(3, std::vector<double>(5, 0.0)), rel_(sx_) {
    Add([](int, int) { return 0.0; }, sx_, rel_);
    for (auto& zones : rel_) {
      for (std::size_t k = zones.size() - 1; k >= 2; --k) zones[k - 1] += zones[k];
      for (double& z : zones) z *= subSteps;
    }
    for (auto& zones : sx_) std::fill(zones.begin(), zones.end(), 0.0);
  }
  // One step with the direct runoff of each sub-step; the outlet's value.
  void Step() {
    for (auto* records : {&sx_, &rel_})
      for (auto& zones : *records) {
        for (std::size_t k = 2; k < zones.size(); ++k) zones[k - 1] = zones[k];
        zones.back() = 0;
      }
    const double n = subSteps_;
    for (int k = 1; k <= subSteps_; ++k)
      Add([k, n](int r, int c) { return (0.7 + 0.1 * k) * Weight(r, c) * 1.0 * n; }, sx_, rel_);
  }
  double Outlet(int s) const {
    return sx_[static_cast<std::size_t>(s)][1] / rel_[static_cast<std::size_t>(s)][1];
  }

 private:
  // Row sums of value into first and of the weights into second, summed
  // per block of rows first.
  template <typename Value>
  void Add(Value value, std::vector<std::vector<double>>& first,
           std::vector<std::vector<double>>& second) {
    const int rows = static_cast<int>(rows_.size());
    std::vector<std::vector<double>> blockA(3, std::vector<double>(5, 0.0)), blockW(blockA);
    for (int i = 1; i <= rows; ++i) {
      std::vector<std::vector<double>> a(3, std::vector<double>(5, 0.0)), w(a);
      for (int c = 1; c <= static_cast<int>(rows_[0].size()); ++c) {
        const char code = rows_[static_cast<std::size_t>(i - 1)][static_cast<std::size_t>(c - 1)];
        if (code == '.') continue;
        const auto s = static_cast<std::size_t>(code - '0');
        const auto z = static_cast<std::size_t>(std::ceil(FlowTime(i, c) / 3600));
        a[s][z] += value(i, c);
        w[s][z] += Weight(i, c) * 1.0;
      }
      for (std::size_t s = 1; s <= 2; ++s)
        for (std::size_t z = 1; z <= 4; ++z) {
          blockA[s][z] += a[s][z];
          blockW[s][z] += w[s][z];
        }
      if (i % RowOrderedSums::kBlockRows != 0 && i != rows) continue;
      for (std::size_t s = 1; s <= 2; ++s)
        for (std::size_t z = 1; z <= 4; ++z) {
          first[s][z] += blockA[s][z];
          second[s][z] += blockW[s][z];
          blockA[s][z] = blockW[s][z] = 0;
        }
    }
  }
  const std::vector<std::string>& rows_;
  int subSteps_;
  std::vector<std::vector<double>> sx_, rel_;
};

// The outlet zones of every step, against the basin's weights and against
// one process's sums bit for bit.
void CheckZonesOnEveryDivision(const std::vector<std::string>& rows) {
  for (int threads : {1, 4})
    for (int subSteps : {1, 2}) {
      omp_set_num_threads(threads);
      RunoffRun r(subSteps, nullptr, rows);
      ASSERT_EQ(r.error, 0) << r.run.run.captured.console();
      // The whole basin's weights per subbasin and zone.
      std::vector<std::vector<double>> weight(3, std::vector<double>(8, 0.0));
      for (int i = 1; i <= static_cast<int>(rows.size()); ++i)
        for (int c = 1; c <= static_cast<int>(rows[0].size()); ++c) {
          const char code = rows[static_cast<std::size_t>(i - 1)][static_cast<std::size_t>(c - 1)];
          if (code == '.') continue;
          const int zone = static_cast<int>(std::ceil(FlowTime(i, c) / 3600));
          weight[static_cast<std::size_t>(code - '0')][static_cast<std::size_t>(zone)] +=
              Weight(i, c);
        }
      OneProcessZones one(rows, subSteps);
      for (int step = 1; step <= 8; ++step) {
        one.Step();
        r.model->BeginStep(step, 1, 1, 2020);
        for (int k = 1; k <= subSteps; ++k) {
          Grid direct = r("directflow"), inter = r("interflow"), base = r("baseflow");
          for (int i = r.run.d.firstOwnRow; i <= r.run.d.lastOwnRow; ++i)
            for (int c = 1; c <= r.run.d.ncols; ++c)
              if (r.run.twin.Valid(i, c) && r.run.Own(i, c)) {
                direct[i][c] = 0.7 + 0.1 * k;
                inter[i][c] = 0.2;
                base[i][c] = 0.05 * c;
              }
          r.model->CollectRunoff();
        }
        r.model->EndStep(step, 1, 1, 2020);
        if (Parallel::Rank() != 0) continue;
        const double stepDirect = subSteps == 1 ? 0.8 : 0.8 + 0.9;
        for (int s = 1; s <= 2; ++s) {
          double arrived = 0, total = 0;
          for (int z = 1; z < 8; ++z) {
            total += weight[static_cast<std::size_t>(s)][static_cast<std::size_t>(z)];
            if (z <= step)
              arrived += weight[static_cast<std::size_t>(s)][static_cast<std::size_t>(z)];
          }
          EXPECT_NEAR(r.model->Runoff().QD(0, s), stepDirect * arrived / total, 1e-13)
              << "subbasin " << s << " step " << step << " sub-steps " << subSteps << " threads "
              << threads << " of " << Parallel::Size();
          EXPECT_NEAR(r.model->Runoff().QI(0, s), 0.2 * subSteps * arrived / total, 1e-13);
          // Bit for bit what one process sums.
          EXPECT_EQ(r.model->Runoff().QD(0, s), one.Outlet(s))
              << "subbasin " << s << " step " << step << " of " << Parallel::Size();
          EXPECT_GT(r.model->Runoff().QBb(0, s), 0);
          EXPECT_NEAR(r.model->Runoff().Qg(0, s),
                      r.model->Runoff().QDd(0, s) + r.model->Runoff().QIi(0, s) +
                          r.model->Runoff().QBb(0, s),
                      1e-13);
        }
      }
    }
  omp_set_num_threads(1);
}

}  // namespace

TEST(UnsaturatedZoneRunoffMpi, ZonesDeliverAlikeOnEveryDivisionFromTheFirstStep) {
  CheckZonesOnEveryDivision(kalmo_test::kTwoSubbasins);
}

// Rows without a valid cell above and below the basin: a block of rows that
// no process holds whole still delivers its runoff, one process included.
TEST(UnsaturatedZoneRunoffMpi, BasinBetweenNodataRowsDeliversOnEveryDivision) {
  std::vector<std::string> rows(3, std::string(kalmo_test::kTwoSubbasins[0].size(), '.'));
  rows.insert(rows.end(), kalmo_test::kTwoSubbasins.begin(), kalmo_test::kTwoSubbasins.end());
  rows.insert(rows.end(), 2, rows.front());
  CheckZonesOnEveryDivision(rows);
}

// Every valid cell its own unit's master but two cells of the last row that
// carry no unit: on every division they are skipped, the zones weigh only
// the numbered cells, and process 0 alone names the two once.
TEST(UnsaturatedZoneRunoffMpi, MemberCellsWithoutAUnitAreSkippedOnEveryDivision) {
  const std::vector<std::string>& rows = kalmo_test::kTwoSubbasins;
  const int nrows = static_cast<int>(rows.size()), ncols = static_cast<int>(rows[0].size());
  auto valid = [&](int r, int c) {
    return rows[static_cast<std::size_t>(r - 1)][static_cast<std::size_t>(c - 1)] != '.';
  };
  // Units numbered 1.. in row order; the last row's last two valid cells have none.
  std::vector<std::vector<double>> number(
      static_cast<std::size_t>(nrows) + 1,
      std::vector<double>(static_cast<std::size_t>(ncols) + 1, kNodata));
  std::vector<HRURecord> units(1);
  double numbered = 0;
  for (int r = 1; r <= nrows; ++r)
    for (int c = 1; c <= ncols; ++c)
      if (valid(r, c)) {
        units.push_back({units.size(), "u", r, c});
        number[static_cast<std::size_t>(r)][static_cast<std::size_t>(c)] =
            static_cast<double>(units.size() - 1);
        numbered += Weight(r, c);
      }
  int unnumbered = 0;
  for (int c = ncols; c >= 1 && unnumbered < 2; --c)
    if (valid(nrows, c)) {
      number[static_cast<std::size_t>(nrows)][static_cast<std::size_t>(c)] = kNodata;
      numbered -= Weight(nrows, c);
      ++unnumbered;
    }
  for (int threads : {1, 4}) {
    omp_set_num_threads(threads);
    RunoffRun r(1, [&](kalmo_test::SetUpRun& run, UnsatzonArgs& args) {
      auto at = [&number](int i, int c) {
        return number[static_cast<std::size_t>(i)][static_cast<std::size_t>(c)];
      };
      run.Give("HydrologicResponseUnits", "units.asc", at);
      run.Give("MasterHydrologicResponseUnits", "masters.asc", at);
      args.base.base.hruSwitch = 1;
      args.base.base.hruList = &units;
    });
    ASSERT_EQ(r.error, 0) << r.run.run.captured.console();
    const std::string console = r.run.run.captured.console();
    const std::string warning = "unsatzon_model: 2 cells carry no hydrologic response unit";
    const std::size_t at = console.find(warning);
    if (Parallel::Rank() == 0) {
      EXPECT_NE(at, std::string::npos) << console;
      EXPECT_EQ(console.find("cells carry no hydrologic", at + warning.size()), std::string::npos);
      // Record 1 holds the start weights of every zone of its subbasin.
      const SubbasinRunoff& runoff = r.model->Runoff();
      EXPECT_NEAR(runoff.qdZones[0][1][1].RelCellSum + runoff.qdZones[0][2][1].RelCellSum, numbered,
                  1e-12);
    } else {
      EXPECT_EQ(console.find("cells carry no hydrologic"), std::string::npos) << console;
    }
    // The step completes on every process.
    r.model->BeginStep(1, 1, 1, 2020);
    r.model->RunStep(1, 1, 1, 2020);
    r.model->EndStep(1, 1, 1, 2020);
    for (int s = 1; s <= 2 && Parallel::Rank() == 0; ++s) {
      EXPECT_TRUE(std::isfinite(r.model->Runoff().Qg(0, s))) << s;
    }
  }
  omp_set_num_threads(1);
}
