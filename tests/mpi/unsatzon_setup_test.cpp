// The unsaturated zone's sections under several processes: every process
// reads them after the collective subbasin ranking, names its own state
// file, and all refuse the surface-water exchange that crosses processes.
#include <gtest/gtest.h>
#include <omp.h>

#include <string>
#include <vector>

#include "domain_builder.h"
#include "framework/grid_registry.h"
#include "framework/parallel.h"
#include "test_support.h"
#include "unsatzon/unsatzon.h"
#include "unsatzon_basin.h"

namespace {

// [unsatzon_model] for subbasins 3 and 5 with the given surface exchange.
std::string Section(int surfaceInteraction) {
  std::string t =
      "[unsatzon_model]\n1\n60\n2\n" + std::to_string(surfaceInteraction) + "\n0\n0\n0\n1e-8\n2\n";
  for (int k = 10; k <= 25; ++k) t += "s.txt 0\n";
  for (int k = 26; k <= 73; k += 2) t += "g.asc\n0\n";
  t += "0 0\n";
  for (int k = 75; k <= 80; ++k) t += "p.txt\n";
  t += "3 5\n1 2\n1 2\n1 2\n1 2\n1 2\n0.1 0.2\n0\nstate.txt\n";
  return t;
}

// Copies of what the model reported, taken before its Cleanup; the name and the table stay empty
// when the setup is refused.
struct Outcome {
  int code = 0;
  std::string stateFile;
  std::vector<double> kelsqd;
};

Outcome Build(int surfaceInteraction) {
  const int nrows = 2, ncols = 3;
  kalmo_test::TempDir dir;
  const std::string outputDirectory = dir.path() + "/";
  kalmo_test::CapturedLog captured;
  kalmo_test::WriteTextFile(dir.file("run.ctl"), Section(surfaceInteraction));
  GridRegistry registry;
  memory_handling cells;
  // Rows count from 1, so slot 0 is only padding.
  std::vector<RowExtent> extents(nrows + 1, RowExtent{1, ncols});
  // Every process holds every row: the sections are what this test is about.
  std::vector<Grid> given;
  // A negative value asks for the zone codes themselves, any other fills the valid cells with that
  // constant. Either way cell (2, 3) stays nodata, so the grids agree on which cells exist.
  auto give = [&](const std::string& name, double value) {
    Grid g = cells.matrix(1, nrows, 1, ncols, nrows);
    const double codes[2][3] = {{3, 3, 5}, {5, 5, kNodata}};
    for (int r = 1; r <= nrows; ++r)
      for (int c = 1; c <= ncols; ++c)
        g[r][c] = codes[r - 1][c - 1] == kNodata ? kNodata
                  : value < 0                    ? codes[r - 1][c - 1]
                                                 : value;
    // Computed before the push_back below, so the first grid gets index 1 and slot 0 of the
    // registry stays unfilled.
    const int i = static_cast<int>(given.size()) + 1;
    registry[i].hasFileName = registry[i].hasInternalName = true;
    registry[i].internalName = name;
    registry[i].fileName = name + ".asc";
    registry[i].grid = g;
    given.push_back(g);
  };
  give("[zone_grid]", -1);
  give("[elevation_model]", 500);
  give("zonegrid_soilmodel", -1);
  for (const std::string& name : kalmo_test::kUnsatzonRequiredGrids)
    give(name, name == "soil_types" || name == "landuse1" ? 1 : 0);
  const SoilTypeTable soils = kalmo_test::LoamTable({10});
  std::vector<int> codeMap = {0, 1};
  // Holds addresses of locals of this function, which therefore have to outlive the model.
  UnsatzonArgs args;
  args.base.base.log = &captured.log();
  args.base.base.controlFilePath = dir.file("run.ctl");
  args.base.SetRegistry(registry.data());
  args.base.base.domain = kalmo_test::DomainBuilder()
                              .Size(ncols, nrows)
                              .CellSize(1000)
                              .RowExtents(&extents)
                              .ZoneCodes(&codeMap);
  args.base.soilTypeTable = &soils;
  args.base.base.outputDirectory = &outputDirectory;
  Outcome out;
  {
    // The enclosing block ends the model's life before the grids registered for it are freed.
    unsatzonmodellklasse model(out.code, args, nullptr);
    if (out.code == 0) {
      out.stateFile = *model.GetStateFileName();
      out.kelsqd = model.Settings().subbasins.kelsqd;
    } else {
      // The expected text contains the value 2, so a refusal of Build(1), or one for another
      // reason, fails here and not only in the caller's check of the code.
      EXPECT_NE(captured.console().find(
                    "parameter for surface_interaction (actual value: 2) can only be 0 or 1 for "
                    "MPI version when running more than one instance!"),
                std::string::npos)
          << captured.console();
    }
    model.Cleanup();
  }
  for (Grid g : given) cells.FreeMatrix(g, 1, nrows, 1, ncols, nrows);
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
    // A single process accepts the value 2; with two or more each gets code 9, and Build has
    // already checked the message.
    EXPECT_EQ(out.code, Parallel::Size() > 1 ? 9 : 0);
  }
}
