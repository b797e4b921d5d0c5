// Dump mode of the snow model on a basin divided among processes: every
// process writes the files of its own out-of-order cells into the common
// directory, named with its rank, and together they write one file for
// every such cell of the basin.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <set>
#include <string>

#include "framework/parallel.h"
#include "hand_over_probe.h"
#include "heat_layered_snow_sections.h"
#include "set_up_run_fixture.h"
#include "shared_directory.h"
#include "snow/snow_dump.h"
#include "snow/snowmod.h"
#include "sub_model_args.h"
#include "test_layouts.h"
#include "test_support.h"
#include "unsatzon/unsatzon.h"
#include "unsatzon_basin.h"

namespace {

using kalmo_test::Offered;
using kalmo_test::SetUpRun;

// Three is the fewest layers that leave room for an empty one between two filled ones.
constexpr int kSnowLayers = 3;

// The cells whose layers the test puts out of order.
bool OutOfOrder(int r, int c) { return (r + 2 * c) % 3 == 0; }

}  // namespace

TEST(HeatLayeredSnowDumpMpi, EveryProcessDumpsItsOwnCellsUnderItsRank) {
  kalmo_test::SharedDirectory shared;
  const std::filesystem::path previous = std::filesystem::current_path();
  // The dump files are looked for in the shared directory, so every process makes it its working
  // directory before a model exists.
  std::filesystem::current_path(shared.path());
  {
    SetUpRun run(kalmo_test::kTwoSubbasins, 100);
    run.Give(
        "[elevation_model]", "dem.asc", [](int r, int c) { return 400.0 + 30 * r + 7 * c; }, true);
    const Grid zones = run.twin.table[1].grid;
    run.Give("zonegrid_soilmodel", "subbasins.asc", [zones](int r, int c) { return zones[r][c]; });
    // Frost without precipitation or evaporation, so the step brings no new snow onto the layers
    // set by hand below.
    for (const char* name : {"temperature", "precipitation", "snow_evaporation"})
      run.Give(name, std::string(name) + ".asc",
               [name](int, int) { return std::string(name) == "temperature" ? -5.0 : 0.0; });
    for (const std::string& name : kalmo_test::kUnsatzonRequiredGrids)
      run.Give(name, name + ".asc", [&name](int, int) -> double {
        if (name == "soil_types" || name == "landuse1") return 1;
        if (name == "slope_angle") return 10;
        if (name == "root_depth1") return 0.3;
        return 0;
      });
    kalmo_test::TempDir dir;
    const std::string control = dir.file("run.ctl");
    kalmo_test::WriteTextFile(
        control, kalmo_test::SnowSection(1, 60) + kalmo_test::TwoSubbasinUnsatzonSection() +
                     kalmo_test::HeatSection(11) + kalmo_test::LayeredSnow(kSnowLayers));
    // Both tables are handed over by address and are declared before the models, so they outlive
    // them.
    SoilTypeTable soils = kalmo_test::LoamTable({10});
    LanduseTable landuse = kalmo_test::UnsatzonLanduse();
    SnowModelArgs a;
    a.base = kalmo_test::SubModelArgsOf(run.d, run.run.registry.data(), run.run.log, control,
                                        &run.outputDirectory);
    int error = -1;
    schneemodellklasse snow(error, a);
    EXPECT_EQ(error, 0) << run.run.captured.console();
    snow.SelectPrecipitationGrid(false);
    UnsatzonArgs u;
    u.base = a.base;
    u.base.soilTypeTable = &soils;
    u.base.landuseTable = &landuse;
    // Reset, so that the 0 left by the snow model cannot pass for success of the soil model.
    error = -1;
    unsatzonmodellklasse soil(error, u, nullptr);
    EXPECT_EQ(error, 0) << run.run.captured.console();
    // Needs the finished soil model, which offers the switch and the snow type table; whether
    // layered snow is active is asked only after this.
    snow.AttachSnowLayerStacks(Offered<bool>(soil, "layered_snow"),
                               Offered<const SoilTypeTable*>(soil, "snow_type_table"),
                               Offered<double>(soil, "fresh_snow_temperature_offset"));
    snow.SetDumpOptions(true, false, false, 0);
    ASSERT_TRUE(snow.IsLayeredSnowActive()) << run.run.captured.console();

    const std::string rank = std::to_string(Parallel::Rank());
    std::set<std::string> mine;
    // Every process walks the whole basin with the twin's valid cells, so each gets the same total
    // without exchanging anything.
    std::int64_t basin = 0;
    for (int r = 1; r <= run.d.nrows; ++r)
      for (int c = 1; c <= run.d.ncols; ++c) {
        if (!run.twin.Valid(r, c) || !OutOfOrder(r, c)) continue;
        ++basin;
        if (r < run.d.firstOwnRow || r > run.d.lastOwnRow || !run.Own(r, c)) continue;
        // Ice of 4, 0, 4 in layers 1 to 3: the empty layer between two filled ones is the disorder
        // to be dumped. Index 0 is not touched.
        for (int k = 1; k <= kSnowLayers; ++k) snow.SnowLayers().Solid()[r][c][k] = k == 2 ? 0 : 4;
        // On rank 1 the cell at row 2, column 5 (2 + 10 = 12, divisible by 3) gives
        // MPI_1_swes(1)_dump_row_2_col_5_2001020307.dmp; the stamp is year, month, day and hour of
        // the step below.
        mine.insert("MPI_" + rank + "_swes(1)_dump_row_" + std::to_string(r) + "_col_" +
                    std::to_string(c) + "_2001020307.dmp");
      }
    snow.RunSnowStep(ModelDate{7, 3, 2, 2001});
    EXPECT_EQ(snow.Dumper()->Events(), static_cast<std::int64_t>(mine.size()));
    // The listing must not start before the other processes have written their files.
    Parallel::Barrier();
    std::set<std::string> written, mineWritten;
    for (const auto& e : std::filesystem::directory_iterator(shared.path())) {
      if (e.path().extension() != ".dmp") continue;
      const std::string name = e.path().filename().string();
      written.insert(name);
      // The underscore after the rank keeps rank 1 from claiming the files of rank 10.
      if (name.rfind("MPI_" + rank + "_", 0) == 0) mineWritten.insert(name);
    }
    EXPECT_EQ(mineWritten, mine) << rank;
    // As names carry the rank, a cell dumped by two processes would count twice and break this
    // equality.
    EXPECT_EQ(static_cast<std::int64_t>(written.size()), basin);
    // Without a cell of its own a process would compare two empty sets.
    EXPECT_GT(mine.size(), 0u);
    // Holds every process until all have listed the directory.
    Parallel::Barrier();
    soil.Cleanup();
    snow.Cleanup();
  }
  // Leaves the shared directory before its owner goes out of scope.
  std::filesystem::current_path(previous);
}
