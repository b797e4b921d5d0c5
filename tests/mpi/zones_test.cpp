// The zone ranking of process 0 reaches every process, and the grid maximum
// is taken over all processes' own rows.
#include <gtest/gtest.h>

#include "application/defltuzr.h"
#include "framework/grid_registry.h"
#include "framework/parallel.h"
#include "registry_lookup.h"
#include "test_support.h"

namespace {

constexpr double N = -9999;
// 14 valid cells: four of code 1, five each of codes 2 and 5. Codes 3 and 4 do not occur, row 4 is
// empty and row 6 has a gap.
const double kZones[6][4] = {{N, 1, 1, N}, {1, 1, 2, 2}, {2, 2, 2, N},
                             {N, N, N, N}, {5, 5, N, N}, {5, N, 5, 5}};

}  // namespace

TEST(ZonesMpi, RankingIsSharedAndMaximumIsGlobal) {
  kalmo_test::CapturedLog captured;
  GridRegistry table;
  int errorWord = -1;
  defaultini d(errorWord, &captured.log(), "run.ctl", nullptr, 0, defaultini::kRichardsVariant,
               table.data());
  const int rank = Parallel::Rank(), size = Parallel::Size();
  d.DomainUnderSetUp().nrows = 6;
  d.DomainUnderSetUp().ncols = 4;
  d.DomainUnderSetUp().cellsize = 1000;
  // Same split as integer division gives for any row count: four processes own rows 1, 2 to 3, 4
  // and 5 to 6.
  d.DomainUnderSetUp().firstOwnRow = 1 + rank * 6 / size;
  d.DomainUnderSetUp().lastOwnRow = (rank + 1) * 6 / size;
  // Process 0 holds the zone grid whole, the others their own rows.
  const int first = rank == 0 ? 1 : d.firstOwnRow, last = rank == 0 ? 6 : d.lastOwnRow;
  Grid zones = d.matrix(first, last, 1, 4, 6);
  Grid elevation = d.matrix(first, last, 1, 4, 6);
  for (int r = first; r <= last; ++r)
    for (int c = 1; c <= 4; ++c) {
      zones[r][c] = kZones[r - 1][c - 1];
      // Row 4 has no valid cell: its values do not count.
      elevation[r][c] = r == 4 ? 99 : kZones[r - 1][c - 1] == N ? N : r * 10 + c;
    }
  d.RegisterGrid(1, "zones.asc", zones, nullptr, 1, "[zone_grid]", 0, first, last);
  d.RegisterGrid(2, "dem.asc", elevation, nullptr, 1, "[elevation_model]", 0, first, last);

  d.RankZones(kalmo_test::HolderOf(d).ZoneGridHandle(), nullptr, 4, 6, N);
  ASSERT_EQ(d.nzones, 3);
  EXPECT_EQ(d.maxZoneCode, 5);
  // Indexed by zone code: 1, 2 and 5 get ranks 1, 2 and 3, while 0 marks codes without a cell.
  EXPECT_EQ(*d.zoneCodeMap, (std::vector<int>{0, 1, 2, 0, 0, 3}));
  const double cells[4] = {0, 4, 5, 5};
  for (int i = 1; i <= 3; ++i) {
    EXPECT_EQ(d.zoneTable[i].sx, cells[i]);
    EXPECT_EQ(d.zoneTable[i].n, cells[i]);
    EXPECT_DOUBLE_EQ(d.zoneTable[i].rel, cells[i] / 14);
  }
  // Record 0 holds the count of all valid cells, the divisor of the shares above.
  EXPECT_DOUBLE_EQ(d.zoneTable[0].rel, 14);
  // First and last valid column, gaps included, so row 6 runs from 1 to 4. An empty row has its
  // first column behind its last.
  const RowExtent expected[7] = {{0, -1}, {2, 3}, {1, 4}, {1, 3}, {0, -1}, {1, 2}, {1, 4}};
  for (int r = 0; r <= 6; ++r) {
    const bool kept = rank == 0 || (r >= d.firstOwnRow && r <= d.lastOwnRow);
    const RowExtent e = (*d.rowExtent)[static_cast<std::size_t>(r)];
    EXPECT_EQ(e.first, kept ? expected[r].first : 0) << "row " << r;
    EXPECT_EQ(e.last, kept ? expected[r].last : -1) << "row " << r;
  }

  // Row 6 belongs to the last process, so the others can know 64 only through the exchange or, on
  // process 0, from the whole grid; counting row 4 would give 99.
  EXPECT_EQ(d.GridMaximum(2), 64);
}
