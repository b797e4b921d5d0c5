/*
 * Builds small zone grids in memory, lets RankZones number their codes, and checks the code map,
 * the zone table, the row extents, the thrown codes and the log text. Each Ranking allocates,
 * fills and registers one grid as "zones.asc", the name the expected messages quote. Optional
 * weights must be put in after construction and before Rank(), which hands them on.
 */
#include <gtest/gtest.h>

#include <functional>

#include "application/defltuzr.h"
#include "framework/grid_registry.h"
#include "registry_lookup.h"
#include "test_support.h"

namespace {

using Rows = std::vector<std::vector<double>>;

// The log and the registry stand before d because d is given pointers to both: they are built
// first and destroyed last.
struct Ranking {
  kalmo_test::CapturedLog captured;
  GridRegistry table;
  int errorWord = -1;
  std::unique_ptr<defaultini> d;
  Grid weights = nullptr;

  // Needs at least one row, and no row shorter than the first, whose length sets the column count.
  explicit Ranking(const Rows& zones, double cellsize = 100) {
    d = std::make_unique<defaultini>(errorWord, &captured.log(), "run.ctl", nullptr, 0,
                                     defaultini::kRichardsVariant, table.data());
    d->DomainUnderSetUp().nrows = static_cast<int>(zones.size());
    d->DomainUnderSetUp().ncols = static_cast<int>(zones[0].size());
    d->DomainUnderSetUp().cellsize = cellsize;
    // The sizes are set above because the allocation and the loops read them. Grid indices start
    // at 1, those of Rows at 0.
    Grid g = d->matrix(1, d->nrows, 1, d->ncols, d->nrows);
    for (int r = 1; r <= d->nrows; ++r)
      for (int c = 1; c <= d->ncols; ++c) g[r][c] = zones[r - 1][c - 1];
    d->RegisterGrid(1, "zones.asc", g, nullptr, 1, "[zone_grid]", 0, 1, d->nrows);
  }
  // Gives the int that RankZones throws, or 0 if it returns; an exception of another type passes
  // through.
  int Rank() {
    try {
      d->RankZones(kalmo_test::HolderOf(*d).ZoneGridHandle(), weights, d->ncols, d->nrows, -9999);
    } catch (int code) {
      return code;
    }
    return 0;
  }
  bool Logged(const std::string& text) const {
    return captured.console().find(text) != std::string::npos;
  }
};

// Must equal the nodata value that Rank() passes on.
constexpr double N = -9999;

}  // namespace

TEST(Zones, CodesAreNumberedInAscendingOrder) {
  Ranking z({{N, 7, 7, N}, {N, N, N, N}, {3, 12, 7, 3.0}});
  ASSERT_EQ(z.Rank(), 0);
  EXPECT_TRUE(z.Logged("ranking zones from zones.asc for defaults"));
  EXPECT_EQ(z.d->nzones, 3);
  EXPECT_EQ(z.d->maxZoneCode, 12);
  // The index is the zone code and the value its rank, with 0 for a code not in the grid: 3, 7 and
  // 12 become 1, 2 and 3.
  EXPECT_EQ(*z.d->zoneCodeMap, (std::vector<int>{0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 0, 3}));
  const ZoneRecord* t = z.d->zoneTable;
  EXPECT_EQ(t[1].zonenwert, 3);
  EXPECT_EQ(t[2].zonenwert, 7);
  EXPECT_EQ(t[3].zonenwert, 12);
  // Indexed by rank, so entry 0 is padding. Code 7 has rank 2 and three of the six valid cells, a
  // share of 0.5.
  const double cells[4] = {0, 2, 3, 1};
  for (int i = 1; i <= 3; ++i) {
    EXPECT_EQ(t[i].sx, cells[i]);
    EXPECT_EQ(t[i].n, cells[i]);
    EXPECT_EQ(t[i].RelCellSum, cells[i]);
    EXPECT_DOUBLE_EQ(t[i].rel, cells[i] / 6);
  }
  EXPECT_EQ(t[0].n, 0);
  EXPECT_EQ(t[0].sx, 0);
  EXPECT_DOUBLE_EQ(t[0].rel, 0.06);  // 6 cells of 100 m
  const std::vector<RowExtent>& e = *z.d->rowExtent;
  ASSERT_EQ(e.size(), 4u);
  EXPECT_EQ(e[1].first, 2);
  EXPECT_EQ(e[1].last, 3);
  // A row of nodata alone gets last below first, so a loop from first to last does nothing.
  EXPECT_EQ(e[2].first, 0);
  EXPECT_EQ(e[2].last, -1);
  EXPECT_EQ(e[3].first, 1);
  EXPECT_EQ(e[3].last, 4);
}

TEST(Zones, CatchmentAreaSharesAndWeights) {
  Rows zones(100, std::vector<double>(100, 2));
  for (int r = 0; r < 25; ++r)
    for (int c = 0; c < 100; ++c)
      zones[static_cast<std::size_t>(r)][static_cast<std::size_t>(c)] = 1;
  Ranking z(zones);
  ASSERT_EQ(z.Rank(), 0);
  // 10000 cells of 100 m by 100 m are 100 square kilometres; code 1 fills 25 of the 100 rows.
  EXPECT_DOUBLE_EQ(z.d->zoneTable[0].rel, 100);
  EXPECT_DOUBLE_EQ(z.d->zoneTable[1].rel, 0.25);

  Ranking w({{1, 1, 2}});
  w.weights = w.d->matrix(1, 1, 1, 3, 1);
  w.weights[1][1] = 0.5;
  w.weights[1][2] = 0.25;
  w.weights[1][3] = 0.25;
  ASSERT_EQ(w.Rank(), 0);
  // With weights, sx still counts cells, while n and RelCellSum add up the weights: 0.5 + 0.25 =
  // 0.75.
  EXPECT_EQ(w.d->zoneTable[1].sx, 2);
  EXPECT_EQ(w.d->zoneTable[1].n, 0.75);
  EXPECT_EQ(w.d->zoneTable[1].RelCellSum, 0.75);
  EXPECT_EQ(w.d->zoneTable[1].rel, 0.75);
}

TEST(Zones, CodeLimitsAndEmptyGrids) {
  struct Case {
    Rows zones;
    int code;
    const char* message;
  };
  const Case cases[] = {
      {{{-0.0, 0, 32767}}, 0, ""},
      {{{2, -1}},
       3,
       "invalid zone code in zones.asc!\n (codes has to be between 0 and 32767)! Row 1, column 2: "
       "-1 read"},
      {{{32768}}, 3, "invalid zone code"},
      // A fraction was the zone of its whole part: 0.9 and -0.5 zone 0, 3.7
      // zone 3.
      {{{2, N}, {N, -0.5}},
       22,
       "impossible value in grid zones.asc ([zone_grid]), row 2, column 2: -0.5 read, expected a "
       "code: a whole number from -2147483648 to 2147483647"},
      {{{0.9, 3.7}}, 22, "row 1, column 1: 0.9 read"},
      {{{N, N}, {N, N}}, 7, "all cells in the zone grid zones.asc are NODATA!"},
  };
  for (const Case& c : cases) {
    Ranking z(c.zones);
    EXPECT_EQ(z.Rank(), c.code) << c.message;
    EXPECT_TRUE(z.Logged(c.message)) << c.message;
  }
  Ranking zero({{-0.0, 0, 32767}});
  ASSERT_EQ(zero.Rank(), 0);
  EXPECT_EQ(zero.d->nzones, 2) << "-0 and 0 are both zone 0";
  EXPECT_EQ(zero.d->zoneTable[1].zonenwert, 0);

  Rows many(1, std::vector<double>(16001));
  for (int c = 0; c < 16001; ++c) many[0][static_cast<std::size_t>(c)] = c;
  Ranking tooMany(many);
  EXPECT_EQ(tooMany.Rank(), 4);
  EXPECT_TRUE(tooMany.Logged("too much zones in zones.asc, (max. 16000)!"));
  many[0][16000] = 15999;  // 16000 codes
  Ranking enough(many);
  ASSERT_EQ(enough.Rank(), 0);
  EXPECT_EQ(enough.d->nzones, 16000);
  // Code 15999 now stands in the last two cells, and as the highest code it has the last rank.
  EXPECT_EQ(enough.d->zoneTable[16000].sx, 2);
}
