// The unsaturated zone set up on a basin divided among processes: every
// process's columns start as one column computed alone, and the glacier share
// and the start-of-run water are the sums over the whole basin whatever the
// division and the threads.
#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <string>
#include <vector>

#include "framework/parallel.h"
#include "framework/row_range.h"
#include "registry_lookup.h"
#include "set_up_run_fixture.h"
#include "sub_model_args.h"
#include "test_layouts.h"
#include "test_support.h"
#include "unsatzon/cold_start_profile.h"
#include "unsatzon/unsatzon.h"
#include "unsatzon_basin.h"

namespace {

using kalmo_test::SetUpRun;

constexpr int kLayers = 10;

double Elevation(int r, int c) { return 400.0 + 30 * r + 7 * c; }
// Glacier in the rows of every process of three.
double IceShare(int r, int c) { return (r + c) % 5 == 0 ? 0.2 * (r % 4) : 0.0; }
int SoilPosition(int r, int c) { return 1 + (r * 3 + c) % 2; }

TEST(UnsaturatedZoneSetupMpi, DividedColumnsStartAsTheWholeBasin) {
  SoilTypeTable soils = kalmo_test::LoamTable({kLayers, kLayers});
  // A coarser second soil, so that the columns differ by soil type.
  SoilTypeRecord& sand = soils[2];
  for (int l = 0; l <= kLayers; ++l) {
    sand.alpha[l] = 14.5;
    sand.Par_n[l] = 2.68;
    sand.Par_m[l] = 1 - 1 / 2.68;
  }
  sand.BuildAllLayerTables();
  for (int threads : {1, 4}) {
    SetUpRun run(kalmo_test::kTwoSubbasins, 100);
    run.Give("[elevation_model]", "dem.asc", Elevation, true);
    const Grid zones = run.twin.table[1].grid;
    run.Give("zonegrid_soilmodel", "subbasins.asc", [zones](int r, int c) { return zones[r][c]; });
    for (const std::string& name : kalmo_test::kUnsatzonRequiredGrids) {
      auto value = [&name](int r, int c) -> double {
        if (name == "soil_types") return SoilPosition(r, c);
        if (name == "landuse1") return 1;
        if (name == "slope_angle") return 10;
        if (name == "root_depth1") return 0.3;
        return 0;
      };
      run.Give(name, name + ".asc", value);
    }
    run.Give("ice_firn", "ice.asc", IceShare);
    kalmo_test::TempDir dir;
    kalmo_test::WriteTextFile(dir.file("run.ctl"), kalmo_test::TwoSubbasinUnsatzonSection());
    UnsatzonArgs args;
    args.base = kalmo_test::SubModelArgsOf(run.d, run.run.registry.data(), run.run.log,
                                           dir.file("run.ctl"), &run.outputDirectory);
    args.base.soilTypeTable = &soils;
    int error = -1;
    omp_set_num_threads(threads);
    unsatzonmodellklasse model(error, args, nullptr);
    omp_set_num_threads(1);
    ASSERT_EQ(error, 0) << run.run.captured.console();
    // Without lakes process 0 gathers no cells into the baseflow and the
    // bottom flux: it holds its own rows of them, as the others do, and the
    // rows it drops are null, so that a stray reader fails at once. The
    // lakes never gather the groundwater table: every process holds its own
    // rows and one on either side.
    auto expectRows = [&](const char* name, RowRange held) {
      const GridEntry& e = run.run.registry[RegistryIndex(run.d, name)];
      EXPECT_EQ(e.firstRow, held.first) << name;
      EXPECT_EQ(e.lastRow, held.last) << name;
      for (int r = 1; r <= run.d.nrows; ++r)
        EXPECT_EQ(e.grid[r] == nullptr, r < held.first || r > held.last) << name << " row " << r;
    };
    const RowRange own = OwnRows(run.d);
    for (const char* name : {"baseflow", "q_downext"}) expectRows(name, own);
    expectRows("groundwater_distance", OwnRows(run.d, true));
    // The module's own grids hold each row's valid columns alone, and read
    // back through the gather as whole rows did: 0 at every valid cell.
    for (const char* name : {"Percolation", "q_downext", "groundwater_recharge"}) {
      const int entry = RegistryIndex(run.d, name);
      const Grid g = run.run.registry[entry].grid;
      const memory_handling::HeldColumns held(g, run.d.ncols);
      // The module holds the columns its own domain stores.
      EXPECT_EQ(held.Trimmed(), model.storedColumns && !model.storedColumns->empty()) << name;
      for (int r = own.first; r <= own.last; ++r) {
        const RowRange columns = model.StoredColumnsOf(r);
        EXPECT_EQ(held.Of(r).first, columns.first) << name << " row " << r;
        EXPECT_EQ(held.Of(r).last, columns.last) << name << " row " << r;
      }
      Grid gathered = kalmo_test::HolderOf(run.d).MPIGatherGridCopy(entry, nullptr);
      if (run.rank == 0 && gathered) {
        for (int r = 1; r <= run.d.nrows; ++r)
          for (int c = 1; c <= run.d.ncols; ++c)
            if (run.twin.Valid(r, c)) {
              EXPECT_EQ(gathered[r][c], 0.0) << name << " at " << r << "," << c;
            }
      }
      if (gathered) run.d.FreeMatrix(gathered, 1, run.d.nrows, 1, run.d.ncols, run.d.nrows);
    }

    const Stack theta = run.run.registry[RegistryIndex(run.d, "theta", true)].stack;
    const Stack heads = run.run.registry[RegistryIndex(run.d, "geodetic_heads", true)].stack;
    ASSERT_TRUE(theta && heads);
    double water = 0, saturated = 0, free = 0, ice = 0;
    std::vector<double> expected(kLayers + 1);
    for (int r = 1; r <= run.d.nrows; ++r)
      for (int c = 1; c <= run.d.ncols; ++c) {
        if (!run.twin.Valid(r, c)) continue;
        const SoilTypeRecord& soil = soils[static_cast<std::size_t>(SoilPosition(r, c))];
        std::vector<double> levels(kLayers + 1, Elevation(r, c));
        for (int l = 1; l <= kLayers; ++l) levels[l] = levels[l - 1] - 0.2;
        FillColdStartTheta(soil, levels, kLayers, UnsaturatedLayersFromDivisor(2, kLayers),
                           expected);
        const double g = IceShare(r, c);
        for (int l = 1; l <= kLayers; ++l) {
          water += expected[l] * 0.2 * (1 - g);
          saturated += soil.theta_sat[l] * 0.2 * g;
        }
        free += 1 - g;
        ice += g;
        if (!(run.d.firstOwnRow <= r && r <= run.d.lastOwnRow && run.Own(r, c))) continue;
        for (int l = 0; l <= kLayers; ++l) {
          EXPECT_NEAR(heads[r][c][l], levels[l], 1e-9) << r << "," << c << " level " << l;
          if (l == 0) continue;
          EXPECT_EQ(theta[r][c][l], expected[l])
              << r << "," << c << " layer " << l << " on process " << run.rank;
        }
      }
    if (run.rank == 0) {
      const StartWaterSums& sums = model.StartWater();
      EXPECT_NEAR(sums.unglacierized, water, 1e-9 * water);
      EXPECT_NEAR(sums.glacierized, saturated, 1e-9 * saturated);
    }
    // Every process holds the shares of the whole basin.
    {
      double glacierCells = 0, freeCells = 0;
      for (const auto& share : model.GlacierShare()) {
        glacierCells += share.glacierCells;
        freeCells += share.freeCells;
      }
      EXPECT_NEAR(glacierCells, ice, 1e-12);
      EXPECT_NEAR(freeCells, free, 1e-12);
      EXPECT_GT(ice, 0);
    }
    model.Cleanup();
  }
}

}  // namespace
