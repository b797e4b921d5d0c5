// The unsaturated zone's end-of-run soil water of a divided basin without
// glacier: the line of process 0 is numpy's area-weighted mean of the
// end-of-run "theta" stack, whatever the division and the threads.
#include <gtest/gtest.h>
#include <omp.h>
#include <unistd.h>

#include <fstream>
#include <iomanip>
#include <string>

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

// The weights differ between columns, so a plain mean over the cells would generally miss the
// expected value.
double Weight(int, int c) { return c <= 6 ? 0.5 : 1.5; }

}  // namespace

TEST(WarmStartGlaciersMpi, EndOfRunWaterIsTheAreaWeightedMean) {
  SoilTypeTable soils = kalmo_test::LoamTable({10});
  for (int threads : {1, 4}) {
    omp_set_num_threads(threads);
    SetUpRun run(kalmo_test::kTwoSubbasins, 100);
    run.Give(
        "[elevation_model]", "dem.asc", [](int r, int c) { return 400.0 + 30 * r + 7 * c; }, true);
    // Taken from the twin's table, so the soil zones repeat the subbasin codes of the whole basin.
    const Grid zones = run.twin.table[1].grid;
    run.Give("zonegrid_soilmodel", "subbasins.asc", [zones](int r, int c) { return zones[r][c]; });
    run.Give("RelCellArea", "rel.asc", Weight);
    for (const std::string& name : kalmo_test::kUnsatzonRequiredGrids)
      run.Give(name, name + ".asc", [&name](int, int) {
        if (name == "soil_types" || name == "landuse1") return 1.0;
        if (name == "slope_angle") return 10.0;
        return name == "root_depth1" ? 0.3 : 0.0;
      });
    kalmo_test::TempDir dir;
    kalmo_test::WriteTextFile(dir.file("run.ctl"), kalmo_test::TwoSubbasinUnsatzonSection());
    UnsatzonArgs args;
    args.base = kalmo_test::SubModelArgsOf(run.d, run.run.registry.data(), run.run.log,
                                           dir.file("run.ctl"), &run.outputDirectory);
    args.base.soilTypeTable = &soils;
    int error = -1;
    unsatzonmodellklasse model(error, args, nullptr);
    ASSERT_EQ(error, 0) << run.run.captured.console();
    // An end-of-run profile unlike the start's.
    const int entry = RegistryIndex(run.d, "theta", true);
    const Stack theta = run.run.registry[entry].stack;
    // Only own cells are written. The values run from 0.10 to 0.32: row 2, column 3, layer 1 gives
    // (14 + 9 + 1) % 23 = 1 and so 0.11.
    for (int r = run.d.firstOwnRow; r <= run.d.lastOwnRow; ++r)
      for (int c = 1; c <= run.d.ncols; ++c)
        if (run.Own(r, c))
          for (int l = 1; l <= 10; ++l) theta[r][c][l] = 0.1 + 0.01 * ((r * 7 + c * 3 + l) % 23);
    // Every process takes part in the gather, so the call must stay outside the rank check below.
    Stack whole = kalmo_test::HolderOf(run.d).MPIGatherStackCopy(entry, nullptr);
    // Where the gather returns null, theta itself is read, which then has to hold every valid row
    // on process 0.
    const Stack all = whole ? whole : theta;
    // The cells for numpy, from process 0.
    std::string cells;
    if (run.rank == 0) {
      cells = dir.file("cells.txt");
      std::ofstream out(cells);
      // 17 significant digits bring a double back unchanged, so the text file adds no rounding to
      // the expected mean.
      out << std::setprecision(17);
      for (int r = 1; r <= run.d.nrows; ++r)
        for (int c = 1; c <= run.d.ncols; ++c) {
          if (!run.twin.Valid(r, c)) continue;
          out << Weight(r, c) << " 0.2";
          for (int l = 1; l <= 10; ++l) out << " " << all[r][c][l];
          out << "\n";
        }
    }
    // The pointer all may refer to this copy, so it must not be read after this line.
    if (whole) run.d.Free3DMatrix(whole, 1, run.d.nrows);
    char previous[4096];
    // The log is read from the temporary directory below, so Finish has to run with that as the
    // working directory. The old one is restored before the directory object goes out of scope at
    // the end of the pass.
    ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    model.SetInitialised(1);
    model.Finish();
    ASSERT_EQ(chdir(previous), 0);
    omp_set_num_threads(1);
    // Skipped only now, after every process has run Finish and restored its directory and thread
    // count. The cell file was written on process 0 alone.
    if (run.rank != 0) continue;
    const std::string log = kalmo_test::ReadTextFile(dir.file("modell_0.log"));
    const std::string line =
        "mean soil water content for unglacierized or only partly unglacierized cells at "
        "model-end: ";
    const std::size_t at = log.find(line);
    ASSERT_NE(at, std::string::npos) << log;
    const double expected = std::stod(kalmo_test::RunPython("area_weighted_water.py", cells));
    // The line prints six decimals.
    EXPECT_NEAR(std::stod(log.substr(at + line.size())), expected, 5e-7);
    // The smallest water content written above is 0.1 and most cells hold more, so a mean at or
    // below it would point to missing input.
    EXPECT_GT(expected, 0.1);
  }
}
