// The regression regions of a run divided among processes: every process
// holds the ranking of process 0 and, at its own and halo cells, the weights
// that one process computes.
#include <gtest/gtest.h>

#include <cstring>

#include "set_up_run_fixture.h"

using kalmo_test::SetUpRun;

TEST(RegionWeightsMpi, WeightsAndRankingAsOneProcess) {
  // The hole in row 5, column 6 lies where the three regions given below meet, so the weights are
  // also compared around a cell without a zone.
  const std::vector<std::string> basin = {
      "...11111...", "..1111111..", ".111111111.", "11111111111", "11111.11111",
      "11111111111", ".111111111.", "..1111111..", "...11111...",
  };
  SetUpRun run(basin, 100);
  kalmo_test::TempDir dir;
  for (defaultini* d : {&run.d, run.twin.d.get()}) {
    d->UseCompiledCopy(dir.file(d == &run.d ? "run.ctl.$$$" : "twin.ctl.$$$"));
    kalmo_test::WriteTextFile(d->CompiledName(), "[region_transition_distance]\n350\n");
  }
  run.Give("regression_regions", "regions.asc", [](int r, int c) {
    return r <= 4 ? 9.0 : c <= 6 ? 4.0 : 6.0;
  });
  run.d.MakeRegionWeightGrids();
  run.twin.d->MakeRegionWeightGrids();

  ASSERT_EQ(run.d.Domain().RegionCount(), 3);
  EXPECT_EQ(run.d.Domain().LargestRegionCode(), 9);
  EXPECT_EQ(run.d.Domain().RegionCodeMap(), run.twin.d->Domain().RegionCodeMap());
  ASSERT_EQ(run.d.Domain().RegionTable().size(), 4u);
  // The comparison is by bytes, so the records have to match in full; the size check above keeps
  // it from reading past the end of this run's table.
  EXPECT_EQ(std::memcmp(run.d.Domain().RegionTable().data(),
                        run.twin.d->Domain().RegionTable().data(), 4 * sizeof(RegionRecord)),
            0);
  // The call returns the number of cells compared, and 0 for a missing grid, so a process that
  // compares nothing fails here.
  for (const char* name : {"regression_weights1", "regression_regions2", "regression_weights2",
                           "regression_regions3", "regression_weights3"})
    EXPECT_GT(run.ExpectOwnAndHaloLikeTwin(name), 0) << name;
}
