/*
 * Sets up a basin with three grids read from one file, checks which of them get a statistics
 * table, then takes the tables through one reset, accumulate, write and flush and compares a zone
 * mean with one worked out from the basin's cells.
 */
#include <gtest/gtest.h>

#include <string>

#include "set_up_control_file.h"

using kalmo_test::BasinOptions;
using kalmo_test::SetUpReader;
using kalmo_test::TempDir;

TEST(GridStatistics, TablesOnlyForGridsWithAStatisticsFile) {
  TempDir dir;
  BasinOptions o;
  o.standardGrids = {"dem.asc height 0 statfile = height.txt statcode = 4001",
                     "dem.asc quiet 0 statfile = quiet.txt statcode = 500",
                     "dem.asc plain 0 statcode = 2001"};
  SetUpReader run(kalmo_test::WriteBasin(dir.path(), o));
  ASSERT_EQ(run.Run(), 0) << run.console();
  defaultini& d = *run.d;
  d.CreateGridStatistics();
  // The count of 2 includes quiet, whose table exists but stays off; plain names no statfile, so
  // its pointer is null.
  ASSERT_EQ(d.Standard().StatisticsCount(), 2u);
  EXPECT_TRUE(run.registry[run.Find("height")].zoneStatistics->IsOn());
  EXPECT_FALSE(run.registry[run.Find("quiet")].zoneStatistics->IsOn());
  EXPECT_EQ(run.registry[run.Find("plain")].zoneStatistics, nullptr);
  // The table entered the statistics registry under its label.
  ASSERT_TRUE(run.statistics[0].InUse());
  EXPECT_EQ(*run.statistics[0].label, "height_submodel:(default)");
  // The quiet table takes no registry slot, so slot 1 stays free.
  EXPECT_FALSE(run.statistics[1].InUse());

  // The zone's mean of the step, summed over the row's one step.
  d.ResetGridStatistics();
  d.AccumulateGridStatistics();
  d.WriteGridStatistics(6, 2, 1, 2001);
  d.FlushGridStatistics();
  EXPECT_TRUE(kalmo_test::FileExists(dir.path() + "/out/height.txt"));
  EXPECT_FALSE(kalmo_test::FileExists(dir.path() + "/out/quiet.txt"));
  double zone1 = 0, cells = 0;
  // Rows and columns run from 1 for BasinElevation, hence the minus 1 into kBasinZones.
  for (int r = 1; r <= kalmo_test::kBasinRows; ++r)
    for (int c = 1; c <= kalmo_test::kBasinColumns; ++c)
      if (kalmo_test::kBasinZones[r - 1][c - 1] == 1) {
        zone1 += kalmo_test::BasinElevation(r, c);
        ++cells;
      }
  EXPECT_DOUBLE_EQ(run.statistics[0].currentValues[1], zone1 / cells);
}
