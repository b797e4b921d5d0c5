// Regression regions: their ranking and centroids, the transition weights
// and the grids and file names, on one process.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "application/defltuzr.h"
#include "framework/grid_registry.h"
#include "registry_lookup.h"
#include "serial_reader.h"
#include "test_support.h"

using kalmo_test::SerialReader;
using kalmo_test::ThrownCode;

namespace {

constexpr double N = kNodata;

// Fixture for one call of MakeRegionWeightGrids: the constructor sets up the zone grid and the
// control data, Give adds a region grid, Run makes the weights. captured must stay declared before
// s, since the constructor hands its log to s and members are built in declaration order.
struct Regions {
  kalmo_test::CapturedLog captured;
  kalmo_test::TempDir dir;
  SerialReader s;

  // Cell size 100; the transition distance in metres.
  Regions(const std::vector<std::string>& zones, double distance,
          const std::string& zoneFile = "zones.asc")
      : s(zones, 100, defaultini::kRichardsVariant, &captured.log(), zoneFile) {
    // MakeRegionWeightGrids reads the transition distance from the compiled copy, so the fixture
    // writes that file itself, with this one section. The name has to be set first, because the
    // next line asks CompiledName() for it.
    s.d->UseCompiledCopy(dir.file("run.ctl.$$$"));
    kalmo_test::WriteTextFile(s.d->CompiledName(), "[region_transition_distance]\n" +
                                                       std::to_string(distance) + " metres\n");
  }
  // Has to come before Run. Without it a single region covers the whole basin.
  void Give(const std::string& file, const kalmo_test::CellValue& region) {
    s.Give("regression_regions", file, region);
  }
  int Run() {
    return ThrownCode([&] { s.d->MakeRegionWeightGrids(); });
  }
  std::string Log() const { return captured.console(); }
};

const std::vector<std::string> kSquare(9, std::string(12, '1'));

// Region 1 in columns 1..6, region 2 in 7..12.
double Halves(int, int c) { return c <= 6 ? 1 : 2; }

}  // namespace

TEST(RegionWeights, WithoutRegionGridOneRegionCoversTheBasin) {
  Regions r({".11", "111", "11."}, 500);
  ASSERT_EQ(r.Run(), 0) << r.Log();
  EXPECT_EQ(r.s.d->Domain().RegionCount(), 1);
  EXPECT_EQ(r.s.d->Domain().LargestRegionCode(), 1);
  // Without a region grid the names are built from the zone grid's file: zones.asc gives zones.$r1
  // and zones.$w1.
  EXPECT_EQ(r.s.Entry("regression_regions").fileName, "zones.$r1");
  EXPECT_EQ(r.s.Entry("regression_weights1").fileName, "zones.$w1");
  EXPECT_EQ(r.s.Entry("regression_weights1").unitsDigit, 0);
  const Grid region = r.s.Get("regression_regions");
  const Grid w1 = r.s.Get("regression_weights1");
  for (int row = 1; row <= 3; ++row)
    for (int c = 1; c <= 3; ++c) {
      EXPECT_EQ(region[row][c], r.s.Valid(row, c) ? 1 : N);
      // Cells beyond a row's valid columns are not visited.
      if (r.s.Valid(row, c)) {
        EXPECT_EQ(w1[row][c], 1);
      }
    }
  EXPECT_EQ(RegistryIndex(*r.s.d, "regression_regions2"), 0);
  EXPECT_EQ(RegistryIndex(*r.s.d, "regression_weights2"), 0);
  EXPECT_EQ(r.s.d->Standard().GridCount(), 2);
  EXPECT_DOUBLE_EQ(r.s.d->transitionDistance, 500);
  const RegionRecord& one = r.s.d->Domain().RegionTable()[1];
  // The rows hold 2, 3 and 2 cells, so the row numbers sum to 2*1 + 3*2 + 2*3 = 14; the columns
  // sum to 5 + 6 + 3 = 14. Both centroids are 14 / 7 = 2.
  EXPECT_DOUBLE_EQ(one.cellCount, 7);
  EXPECT_DOUBLE_EQ(one.centroidRow, 14.0 / 7);
  EXPECT_DOUBLE_EQ(one.centroidCol, 14.0 / 7);
  EXPECT_NE(r.Log().find("ranking regions from zones.$r1 for defaults"), std::string::npos);
}

TEST(RegionWeights, RegionsAreRankedByCodeWithTheirCentroids) {
  const std::vector<std::string> zones = {"1111", "1111", "111."};
  Regions r(zones, 100);
  const double codes[3][4] = {{7, 7, 3, 3}, {7, 3, 3, 12}, {12, 12, 3, N}};
  // The added half shows that fractions of a code are dropped: 7.5 counts as 7. The nodata cell at
  // row 3, column 4 lies outside the basin, so it is not refused as an invalid code.
  r.Give("regions.asc", [&](int row, int c) { return codes[row - 1][c - 1] + 0.5; });
  ASSERT_EQ(r.Run(), 0) << r.Log();
  EXPECT_EQ(r.s.d->Domain().RegionCount(), 3);
  EXPECT_EQ(r.s.d->Domain().LargestRegionCode(), 12);
  // Indexed by region code, giving the rank from 1; codes that no cell has stay 0. Its size is the
  // largest code plus one, 12 + 1 = 13.
  std::vector<int> map(13, 0);
  map[3] = 1;
  map[7] = 2;
  map[12] = 3;
  EXPECT_EQ(r.s.d->Domain().RegionCodeMap(), map);
  // Sums of rows and columns over the cells of each code, by hand.
  const double expected[4][3] = {{0, 0, 0}, {5, 9, 15}, {3, 4, 4}, {3, 8, 7}};
  for (int i = 1; i <= 3; ++i) {
    const RegionRecord& rec = r.s.d->Domain().RegionTable()[static_cast<std::size_t>(i)];
    EXPECT_DOUBLE_EQ(rec.cellCount, expected[i][0]) << i;
    EXPECT_DOUBLE_EQ(rec.centroidRow, expected[i][1] / expected[i][0]) << i;
    EXPECT_DOUBLE_EQ(rec.centroidCol, expected[i][2] / expected[i][0]) << i;
    // row and col are the centroid cut to whole numbers, not rounded: code 3 has 9 / 5 = 1.8, so
    // its row is 1.
    EXPECT_EQ(rec.row, static_cast<int>(expected[i][1] / expected[i][0])) << i;
    EXPECT_EQ(rec.col, static_cast<int>(expected[i][2] / expected[i][0])) << i;
  }
}

TEST(RegionWeights, StraightBorderBlendsOverTheTransitionDistance) {
  Regions r(kSquare, 400);  // 4 cells
  r.Give("regions", Halves);
  ASSERT_EQ(r.Run(), 0) << r.Log();
  EXPECT_EQ(r.s.Entry("regression_weights1").fileName, "regions.$rw1");
  EXPECT_EQ(r.s.Entry("regression_regions2").fileName, "regions.$r2");
  EXPECT_EQ(r.s.Entry("regression_weights2").fileName, "regions.$w2");
  EXPECT_EQ(RegistryIndex(*r.s.d, "regression_weights3"), 0);
  const Grid w1 = r.s.Get("regression_weights1");
  const Grid w2 = r.s.Get("regression_weights2");
  const Grid r2 = r.s.Get("regression_regions2");
  for (int row = 1; row <= 9; ++row)
    for (int c = 1; c <= 12; ++c) {
      // Whole cells to the nearest cell of the other region.
      const int P = c <= 6 ? 7 - c : c - 6;
      // With 4 cells of transition the own region's weight is P / (2 * 4) + 0.5: 5/8 beside the
      // border, 7/8 at P = 3. At P = 4 it reaches 1, so the two branches meet without a jump.
      const double expected = P >= 4 ? 1 : P / 8.0 + 0.5;
      EXPECT_DOUBLE_EQ(w1[row][c], expected) << row << "," << c;
      EXPECT_DOUBLE_EQ(w2[row][c], 1 - expected) << row << "," << c;
      // The neighbour is still named at exactly P = 4, although its weight there is 0; from P = 5
      // on the grid holds 0.
      EXPECT_EQ(r2[row][c], P <= 4 ? (c <= 6 ? 2 : 1) : 0) << row << "," << c;
    }
  EXPECT_DOUBLE_EQ(w1[5][6], 5.0 / 8);
  EXPECT_DOUBLE_EQ(w2[5][6], 3.0 / 8);
}

TEST(RegionWeights, DistanceBelowOneCellKeepsEveryCellInItsRegion) {
  // The nearest cell of another region is at least one cell, 100 m, away, so 60 m reaches none.
  // Zero and negative distances are not refused but replaced by 0.01.
  for (double distance : {0.0, -5.0, 60.0}) {
    Regions r(kSquare, distance);
    // Adding 2 below row 5 makes four quadrants with codes 1 to 4, so the grids for a second and
    // third region exist and can be checked to hold 0.
    r.Give("regions.asc", [](int row, int c) { return Halves(row, c) + (row > 5 ? 2 : 0); });
    ASSERT_EQ(r.Run(), 0) << r.Log();
    EXPECT_EQ(r.s.d->Domain().RegionCount(), 4);
    if (distance <= 0) {
      EXPECT_DOUBLE_EQ(r.s.d->transitionDistance, 0.01);
    }
    for (const char* name : {"regression_weights2", "regression_weights3", "regression_regions2",
                             "regression_regions3"}) {
      const Grid g = r.s.Get(name);
      for (int row = 1; row <= 9; ++row)
        for (int c = 1; c <= 12; ++c) EXPECT_EQ(g[row][c], 0) << name;
    }
    const Grid w1 = r.s.Get("regression_weights1");
    for (int row = 1; row <= 9; ++row)
      for (int c = 1; c <= 12; ++c) EXPECT_EQ(w1[row][c], 1);
  }
}

TEST(RegionWeights, ThreeRegionsGiveWeightsThatSumToOne) {
  // Three regions meeting in the middle: 1 above, 2 and 3 below.
  std::vector<std::string> zones(11, std::string(11, '1'));
  zones[0][5] = '.';
  Regions r(zones, 500);
  r.Give("regions.asc", [](int row, int c) { return row <= 5 ? 1 : c <= 6 ? 2 : 3; });
  ASSERT_EQ(r.Run(), 0) << r.Log();
  EXPECT_EQ(r.s.Entry("regression_regions3").fileName, "regions.$r3");
  EXPECT_EQ(r.s.Entry("regression_weights3").fileName, "regions.$w3");
  const Grid w[3] = {r.s.Get("regression_weights1"), r.s.Get("regression_weights2"),
                     r.s.Get("regression_weights3")};
  const Grid r3 = r.s.Get("regression_regions3");
  int blendedOfThree = 0;
  for (int row = 1; row <= 11; ++row)
    for (int c = 1; c <= 11; ++c) {
      if (!r.s.Valid(row, c)) {
        for (Grid g : w) EXPECT_EQ(g[row][c], N);
        EXPECT_EQ(r.s.Get("regression_regions")[row][c], N);
        continue;
      }
      EXPECT_NEAR(w[0][row][c] + w[1][row][c] + w[2][row][c], 1, 1e-12) << row << "," << c;
      for (int k = 0; k < 3; ++k) EXPECT_GE(w[k][row][c], 0) << row << "," << c;
      // A value above 0 means that two other regions lie within reach of the cell. The first
      // weight belongs to the cell's own region and may not fall below either of the others.
      if (r3[row][c] > 0) {
        ++blendedOfThree;
        EXPECT_GE(w[0][row][c], w[1][row][c]) << row << "," << c;
        EXPECT_GE(w[0][row][c], w[2][row][c]) << row << "," << c;
        EXPECT_GT(w[2][row][c], 0) << row << "," << c;
      }
    }
  // Without a cell blended from three regions, the checks inside the if above would pass without
  // having run.
  EXPECT_GT(blendedOfThree, 0);
  EXPECT_NE(r.Log().find("generating region weight grids"), std::string::npos);
  EXPECT_NE(r.Log().find("..........."), std::string::npos);
}

// In the first three cases one cell, row 2, column 3, holds the bad code. The last two number the
// cells 1 to 36 and cap them at 30 or 31 before multiplying by 1000, which gives exactly that many
// regions. 31 * 1000 is itself a valid code, so only the count is refused.
TEST(RegionWeights, BadRegionGridsStopTheRun) {
  struct Case {
    std::function<double(int, int)> region;
    int code;
    std::string message;
  };
  const std::string invalid =
      "invalid region code in regions.asc!\n (codes has to be between 1 and 32767)!\n";
  // 6 x 6 cells: 36 codes at most.
  const Case cases[] = {
      {[](int r, int c) { return r == 2 && c == 3 ? 0.0 : 1.0; }, 3, invalid},
      {[](int r, int c) { return r == 2 && c == 3 ? N : 1.0; }, 3, invalid},
      {[](int r, int c) { return r == 2 && c == 3 ? 32768.0 : 1.0; }, 3, invalid},
      {[](int r, int c) { return std::min(6 * (r - 1) + c, 30) * 1000.0; }, 0, ""},
      {[](int r, int c) { return std::min(6 * (r - 1) + c, 31) * 1000.0; }, 4,
       "too much zones in regions.asc, (max. 30)!\n"},
  };
  for (const Case& k : cases) {
    Regions r(std::vector<std::string>(6, "111111"), 100);
    r.Give("regions.asc", k.region);
    EXPECT_EQ(r.Run(), k.code) << k.message;
    if (k.code == 0) {
      EXPECT_EQ(r.s.d->Domain().RegionCount(), 30);
      EXPECT_EQ(r.s.d->Domain().LargestRegionCode(), 30000);
    }
    EXPECT_NE(r.Log().find(k.message), std::string::npos) << r.Log();
  }
}

TEST(RegionWeights, TransitionDistanceIsRequired) {
  Regions r(kSquare, 100);
  // Replaces the fixture's file by one without the distance section, which ends with 17. A copy
  // that cannot be opened ends with 28 instead.
  kalmo_test::WriteTextFile(r.s.d->CompiledName(), "[zone_grid]\nzones.asc\n");
  EXPECT_EQ(r.Run(), 17);
  r.s.d->UseCompiledCopy(r.dir.file("missing.$$$"));
  EXPECT_EQ(r.Run(), 28);
  EXPECT_NE(r.Log().find("error opening " + r.dir.file("missing.$$$")), std::string::npos);
}
