// The soil-column step on a basin divided among processes: after two days of
// hourly steps every own cell holds what its column gives when it is
// computed alone, whatever the division and the threads.
#include "unsatzon/soil_column_step.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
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

// Two days, so the rain comes twice and the groundwater table of one day is carried into the next.
constexpr int kLayers = 10, kHours = 48;

double Elevation(int r, int c) { return 400.0 + 30 * r + 7 * c; }
// Rain falls in the first four hours of a day and differs between neighbouring cells: row 2,
// column 5 gives 7 % 4 = 3, so 1.5 in hours 0 to 3 and 24 to 27, while cells with (r + c) % 4 = 0
// stay dry.
double Rain(int r, int c, int hour) { return hour % 24 < 4 ? 0.5 * ((r + c) % 4) : 0.0; }

// The start of an own cell and its column computed alone.
struct CellStart {
  int r, c;
  std::vector<double> theta;
  GroundwaterTable table;
};

TEST(SoilColumnStepMpi, DividedCellsMatchTheirColumnsAlone) {
  SoilTypeTable soils = kalmo_test::LoamTable({kLayers});
  LanduseTable landuse = kalmo_test::UnsatzonLanduse();
  for (int threads : {1, 4}) {
    SetUpRun run(kalmo_test::kTwoSubbasins, 100);
    run.Give("[elevation_model]", "dem.asc", Elevation, true);
    const Grid zones = run.twin.table[1].grid;
    run.Give("zonegrid_soilmodel", "subbasins.asc", [zones](int r, int c) { return zones[r][c]; });
    // Only a start value; the hourly loop below overwrites the rain of the own cells before each
    // step.
    run.Give("precipitation", "rain.asc", [](int, int) { return 0.0; });
    for (const std::string& name : kalmo_test::kUnsatzonRequiredGrids) {
      auto value = [&name](int, int) -> double {
        if (name == "soil_types" || name == "landuse1") return 1;
        if (name == "slope_angle") return 10;
        if (name == "root_depth1") return 0.3;
        if (name == "vegetation_coverage_degree1") return 0.8;
        if (name == "pot_transpiration1") return 0.1;
        return 0;
      };
      run.Give(name, name + ".asc", value);
    }
    kalmo_test::TempDir dir;
    kalmo_test::WriteTextFile(dir.file("run.ctl"), kalmo_test::TwoSubbasinUnsatzonSection());
    UnsatzonArgs args;
    args.base = kalmo_test::SubModelArgsOf(run.d, run.run.registry.data(), run.run.log,
                                           dir.file("run.ctl"), &run.outputDirectory);
    args.base.soilTypeTable = &soils;
    args.base.landuseTable = &landuse;
    int error = -1;
    unsatzonmodellklasse model(error, args, nullptr);
    ASSERT_EQ(error, 0) << run.run.captured.console();
    auto grid = [&](const char* name) { return run.run.registry[RegistryIndex(run.d, name)].grid; };
    const Stack theta = run.run.registry[RegistryIndex(run.d, "theta", true)].stack;
    const Grid rain = grid("precipitation");

    // The starts must be copied before the first step, because theta and the groundwater grids
    // then move on and hold the results compared at the end.
    std::vector<CellStart> starts;
    for (int r = run.d.firstOwnRow; r <= run.d.lastOwnRow; ++r)
      for (int c = 1; c <= run.d.ncols; ++c) {
        if (!run.twin.Valid(r, c) || !run.Own(r, c)) continue;
        // The range takes kLayers + 1 = 11 values, since the layers count from 1 and entry 0 is
        // copied with them.
        CellStart s{r, c, std::vector<double>(theta[r][c], theta[r][c] + kLayers + 1), {}};
        s.table.level = grid("groundwater_level")[r][c];
        s.table.distance = grid("groundwater_distance")[r][c];
        s.table.thetaAtTable = grid("Theta_in_GWLEVEL")[r][c];
        starts.push_back(s);
      }
    omp_set_num_threads(threads);
    // Loops with a runtime schedule now hand out one iteration at a time, so the cells a thread
    // gets differ from run to run and must not influence the result.
    omp_set_schedule(omp_sched_dynamic, 1);
    for (int hour = 0; hour < kHours; ++hour) {
      for (const CellStart& s : starts) rain[s.r][s.c] = Rain(s.r, s.c, hour);
      model.SolveSoilColumns();
    }
    omp_set_num_threads(1);

    // One work object serves all cells in turn, so the soil type, theta and the step values are
    // set anew for each cell below; the vegetation is the same everywhere and is set once.
    SoilColumnWork w(kLayers, 1);
    CellVegetation& veg = w.vegetation[1];
    veg.valid = true;
    // Potential, coverage and root depth repeat the values given as grids above and must be
    // changed together with them.
    veg.potential = 0.1;
    veg.layer.rootDistribution = 1;
    veg.layer.dryHead = 3.45;
    veg.layer.wetFraction = 0.95;
    veg.layer.wetLimit = 0.5;
    veg.layer.coverage = 0.8;
    veg.layer.rootDepth = 0.3;
    SoilColumnSettings settings;
    settings.reducedKsat = 1e-9;
    settings.ksatClay = 1e-8;
    settings.cellSize = run.d.cellsize;
    CellStepOptions options;
    options.timing.moduleSeconds = 3600;
    for (const CellStart& s : starts) {
      const int p = static_cast<int>(zones[s.r][s.c]);
      w.column.LoadSoilType(soils[1], Elevation(s.r, s.c));
      for (int j = 0; j <= kLayers; ++j) w.column.theta[j] = s.theta[static_cast<std::size_t>(j)];
      SoilColumnCell cell;
      CellStepValues v;
      v.table = s.table;
      // The zone number itself serves as parameter, so a cell computed with the other subbasin's
      // values would show: zone 2 gives 2, 0.5 and 2.
      v.baseflowFactor = p;
      v.kelsqlatReciprocal = 1.0 / p;
      v.snowRunoffFraction = p;
      for (int hour = 0; hour < kHours; ++hour) {
        // The cell starts empty each hour, while v and w.column live on and carry the groundwater
        // table and theta to the next hour.
        cell = SoilColumnCell{};
        cell.channelDensity = p;
        // The shortened pi has to stay, since the results are compared for exact equality.
        cell.tanBeta = std::tan(10 * (3.141592653 / 180));  // as "tangens_beta" holds it
        v.waterInput = Rain(s.r, s.c, hour);
        RunCellModuleStep(w, cell, settings, model.Settings().tuning, options, v);
      }
      for (int j = 1; j <= kLayers; ++j)
        EXPECT_EQ(theta[s.r][s.c][j], w.column.theta[j])
            << s.r << "," << s.c << " layer " << j << " threads " << threads;
      EXPECT_EQ(grid("directflow")[s.r][s.c], v.directflow) << s.r << "," << s.c;
      EXPECT_EQ(grid("groundwater_distance")[s.r][s.c], v.table.distance) << s.r << "," << s.c;
    }
    // Without own cells the loops above would compare nothing and still pass.
    EXPECT_FALSE(starts.empty());
    model.Cleanup();
  }
}

}  // namespace
