// The subbasins' runoff of the unsaturated zone on a basin divided among
// processes: the outlet zones and the baseflow are reduced to process 0,
// whose runoff does not depend on the division, the threads or the
// sub-steps, from the first step on.
#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <string>
#include <vector>

#include "framework/parallel.h"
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
  explicit RunoffRun(int subSteps) : run(kalmo_test::kTwoSubbasins, 100) {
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
    model = std::make_unique<unsatzonmodellklasse>(error, args, nullptr);
    if (error == 0) model->InitTracers(error, 0, nullptr, nullptr, 0);
  }
  ~RunoffRun() {
    if (model) model->Cleanup();
  }
  Grid operator()(const char* name) { return run.run.registry[run.d.FindGrid(name)].grid; }

  SetUpRun run;
  kalmo_test::TempDir dir;
  SoilTypeTable soils = kalmo_test::LoamTable({6}, 0.3);
  LanduseTable landuse;
  std::unique_ptr<unsatzonmodellklasse> model;
  int error = -1;
};

}  // namespace

TEST(UnsaturatedZoneRunoffMpi, ZonesDeliverAlikeOnEveryDivisionFromTheFirstStep) {
  const std::vector<std::string>& rows = kalmo_test::kTwoSubbasins;
  for (int threads : {1, 4})
    for (int subSteps : {1, 2}) {
      omp_set_num_threads(threads);
      RunoffRun r(subSteps);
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
      for (int step = 1; step <= 8; ++step) {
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
          EXPECT_GT(r.model->Runoff().QBb(0, s), 0);
        }
      }
    }
  omp_set_num_threads(1);
}
