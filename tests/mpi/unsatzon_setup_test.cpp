// The unsaturated zone's sections under several processes: every process
// reads them after the collective subbasin ranking, names its own state
// file, and all refuse the surface-water exchange that crosses processes.
#include <gtest/gtest.h>
#include <omp.h>

#include <string>
#include <vector>

#include "framework/grid_registry.h"
#include "framework/parallel.h"
#include "test_support.h"
#include "unsatzon/unsatzon.h"

namespace {

// [unsatzon_model] for subbasins 3 and 5 with the given surface exchange.
std::string Section(int surfaceInteraction) {
  std::string t =
      "[unsatzon_model]\n1\n60\n2\n" + std::to_string(surfaceInteraction) + "\n0\n0\n0\n1e-8\n2\n";
  for (int k = 10; k <= 25; ++k) t += "s.txt 0\n";
  for (int k = 26; k <= 73; k += 2) t += "g.asc\n0\n";
  t += "0 0\n";
  for (int k = 75; k <= 80; ++k) t += "p.txt\n";
  t += "3 5\n1 2\n1 2\n1 2\n1 2\n1 2\n1 2\n0\nstate.txt\n";
  return t;
}

struct Outcome {
  int code = 0;
  std::string stateFile;
  std::vector<double> kelsqd;
};

Outcome Build(int surfaceInteraction) {
  const int nrows = 2, ncols = 3;
  kalmo_test::TempDir dir;
  kalmo_test::CapturedLog captured;
  kalmo_test::WriteTextFile(dir.file("run.ctl"), Section(surfaceInteraction));
  GridRegistry registry;
  memory_handling cells;
  std::vector<RowExtent> extents(nrows + 1, RowExtent{1, ncols});
  Grid grid = nullptr;
  // The ranking reads the subbasins on process 0 only.
  if (Parallel::Rank() == 0) {
    grid = cells.matrix(1, nrows, 1, ncols, nrows);
    const double codes[2][3] = {{3, 3, 5}, {5, 5, kNodata}};
    for (int r = 1; r <= nrows; ++r)
      for (int c = 1; c <= ncols; ++c) grid[r][c] = codes[r - 1][c - 1];
  }
  for (int i : {1, 2}) {
    registry[i].hasFileName = registry[i].hasInternalName = true;
    registry[i].internalName = i == 1 ? "[zone_grid]" : "zonegrid_soilmodel";
    registry[i].fileName = registry[i].internalName + ".asc";
    registry[i].grid = grid;
  }
  std::vector<int> codeMap = {0, 1};
  UnsatzonArgs args;
  args.base.base.log = &captured.log();
  args.base.base.controlFilePath = dir.file("run.ctl");
  args.base.grids = registry.data();
  args.base.zoneCodeMap = &codeMap;
  args.base.rowExtent = &extents;
  args.base.ncols = ncols;
  args.base.nrows = nrows;
  args.base.cellsize = 1000;
  Outcome out;
  {
    unsatzonmodellklasse model(out.code, args, nullptr);
    if (out.code == 0) {
      out.stateFile = *model.GetStateFileName();
      out.kelsqd = model.Settings().subbasins.kelsqd;
    } else {
      EXPECT_NE(captured.console().find(
                    "parameter for surface_interaction (actual value: 2) can only be 0 or 1 for "
                    "MPI version when running more than one instance!"),
                std::string::npos)
          << captured.console();
    }
  }
  cells.FreeMatrix(grid, 1, nrows, 1, ncols, nrows);
  registry[1].grid = registry[2].grid = nullptr;
  return out;
}

}  // namespace

TEST(UnsaturatedZoneSetupMpi, EveryProcessNamesItsStateFileAndReadsTheTable) {
  for (int threads : {1, 4}) {
    omp_set_num_threads(threads);
    const Outcome out = Build(1);
    ASSERT_EQ(out.code, 0);
    EXPECT_EQ(out.stateFile, "state.txt_" + std::to_string(Parallel::Rank()));
    EXPECT_EQ(out.kelsqd, (std::vector<double>{0, 60, 120}));
  }
}

TEST(UnsaturatedZoneSetupMpi, SurfaceExchangeTwoNeedsOneProcess) {
  for (int threads : {1, 4}) {
    omp_set_num_threads(threads);
    const Outcome out = Build(2);
    EXPECT_EQ(out.code, Parallel::Size() > 1 ? 9 : 0);
  }
}
