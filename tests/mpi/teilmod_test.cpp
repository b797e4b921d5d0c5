// The soil models' zone ranking under several processes: process 0 ranks,
// every process ends with its result, and an error stops every process.
#include <gtest/gtest.h>

#include <span>
#include <string>
#include <vector>

#include "domain_builder.h"
#include "framework/grid_registry.h"
#include "framework/parallel.h"
#include "submodel_base/soil_model_zones.h"
#include "test_support.h"

namespace {

class SoilModel : public teilmodellklasse {
 public:
  using teilmodellklasse::teilmodellklasse;
  // The span points into a static array, so it stays valid after the call.
  std::span<const GridDeclaration> DeclaredGrids() const override { return kGrids; }

 private:
  static constexpr GridDeclaration kGrids[] = {
      {GridDeclaration::kRequires, "zonegrid_soilmodel", "-"}};
};

// Ranks the rows of codes (-1: nodata) held by process 0; the code thrown,
// 0 when none.
int Rank(const std::vector<std::vector<double>>& rows, std::vector<ZoneRecord>& zones,
         std::vector<int>& map, int& count, int& largest) {
  // The width comes from the first row, so rows must not be empty and its rows must be equally
  // long.
  const int nrows = static_cast<int>(rows.size()), ncols = static_cast<int>(rows[0].size());
  kalmo_test::TempDir dir;
  kalmo_test::CapturedLog captured;
  kalmo_test::WriteTextFile(dir.file("run.ctl"), "[unsaturated_zone]\n1\n60\n");
  GridRegistry registry;
  memory_handling cells;
  std::vector<RowExtent> extents(static_cast<std::size_t>(nrows) + 1, RowExtent{1, ncols});
  // Stays null on every process but 0, so the others can get the ranking only from process 0.
  Grid grid = nullptr;
  if (Parallel::Rank() == 0) {
    grid = cells.matrix(1, nrows, 1, ncols, nrows);
    // The grid counts rows and columns from 1, the vectors from 0.
    for (int r = 1; r <= nrows; ++r)
      for (int c = 1; c <= ncols; ++c)
        grid[r][c] = rows[r - 1][c - 1] < 0 ? kNodata : rows[r - 1][c - 1];
  }
  // Both entries share one grid, so the codes under the two names cannot differ.
  for (int i : {1, 2}) {
    registry[i].hasFileName = registry[i].hasInternalName = true;
    registry[i].internalName = i == 1 ? "[zone_grid]" : "zonegrid_soilmodel";
    registry[i].fileName = registry[i].internalName + ".asc";
    registry[i].grid = grid;
  }
  std::vector<int> codeMap = {0, 1};
  SubModelArgs args;
  args.base.log = &captured.log();
  args.base.controlFilePath = dir.file("run.ctl");
  args.moduleName = "unsaturated_zone";
  args.SetRegistry(registry.data());
  args.base.domain = kalmo_test::DomainBuilder()
                         .Size(ncols, nrows)
                         .CellSize(1000)
                         .RowExtents(&extents)
                         .ZoneCodes(&codeMap);
  SoilModel model(args);
  ConstGrid ranked = nullptr;
  int code = 0;
  // Catching the code here lets the grid be freed on the error path too and gives the caller a
  // number to compare.
  try {
    SoilModelZoneRanking(model).Rank(ranked, zones, map, count, largest);
  } catch (int thrown) {
    code = thrown;
  }
  cells.FreeMatrix(grid, 1, nrows, 1, ncols, nrows);
  return code;
}

}  // namespace

TEST(SoilModelZonesMpi, EveryProcessGetsTheRanking) {
  std::vector<ZoneRecord> zones;
  std::vector<int> map;
  int count = 0, largest = 0;
  ASSERT_EQ(Rank({{7, 3, -1}, {7, 5, 5}}, zones, map, count, largest), 0);
  ASSERT_EQ(count, 3);
  EXPECT_EQ(largest, 7);
  ASSERT_EQ(map.size(), 8u);
  // The map is indexed by code, hence its size of 7 + 1, and ranks follow ascending codes: 3, 5
  // and 7 become 1, 2 and 3.
  EXPECT_EQ(map[3], 1);
  EXPECT_EQ(map[5], 2);
  EXPECT_EQ(map[7], 3);
  // Of the five valid cells, one holds code 3 and two each hold 5 and 7, which gives 1/5, 2/5 and
  // 2/5.
  const double shares[] = {0.2, 0.4, 0.4};
  for (int k = 1; k <= 3; ++k) EXPECT_DOUBLE_EQ(zones[k].rel, shares[k - 1]) << k;
  EXPECT_DOUBLE_EQ(zones[0].rel, 5.0);  // five cells of 1 km2
  EXPECT_EQ(zones[2].sx, 2);

  // A grid of nodata alone ends in code 7, and a zone code of 40000 in code 3. Each process checks
  // this, so the error must also reach those that hold no grid.
  EXPECT_EQ(Rank({{-1, -1}}, zones, map, count, largest), 7);
  EXPECT_EQ(Rank({{1, 40000}}, zones, map, count, largest), 3);
}
