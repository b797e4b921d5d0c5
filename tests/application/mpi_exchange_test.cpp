// Failures of the exchange and decomposition that stop one process before
// any message: checked here with a faked process identity.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "application/defltuzr.h"
#include "framework/grid_registry.h"
#include "framework/registry_holder.h"
#include "model_object_builder.h"
#include "test_support.h"

namespace {

// Two rows of six columns divided between a faked process 0 and 1.
struct FakedJob {
  kalmo_test::CapturedLog captured;
  GridRegistry registry;
  // Declared after the log and the registry it is built on, so it is destroyed before them.
  std::unique_ptr<kalmo_test::ClockedModelObject> object;
  // Entry 1 spans columns 1 to 6, the row that holds regions below; in the other two the first
  // column lies above the last, which makes an empty range.
  std::vector<RowExtent> extents{{0, -1}, {1, 6}, {0, -1}};
  std::vector<std::int64_t> counts{0, 0};
  Grid regions, grid, mask;
  Stack stack;

  explicit FakedJob(int rank) {
    object = kalmo_test::ModelObjectBuilder(captured.log())
                 .Registry(registry.data())
                 .Size(6, 2)
                 .Process(rank, 2)
                 .OwnRows(1, 1)
                 .RowExtents(&extents)
                 .Build();
    kalmo_test::ClockedModelObject& o = *object;
    regions = o.matrix(1, 2, 1, 6, 2);
    grid = o.matrix(1, 2, 1, 6, 2);
    mask = o.matrix(1, 2, 1, 6, 2);
    stack = o.Alloc3DMatrix(1, 2, 1, 6, 2, 2);
    for (int c = 1; c <= 6; ++c) {
      // Columns 1, 3 and 5 go to process 1 and columns 2, 4 and 6 to process 0, so each owns three
      // cells of row 1. Row 2 is nodata and belongs to neither.
      regions[1][c] = c % 2;
      regions[2][c] = kNodata;
      mask[1][c] = 1;
    }
    // The tests name grids by these registry numbers: 1 is the grid whose cells are exchanged, 4
    // the mask. Entry 5 is a stack, so its grid pointer is null.
    o.RegisterGrid(1, "zones.asc", grid, nullptr, 1, "zones", 0, 1, 2);
    o.RegisterGrid(2, "", regions, nullptr, 1, "MPIRegions", 0, 1, 2);
    o.RegisterGrid(4, "mask.asc", mask, nullptr, 1, "mask", 0, 1, 2);
    o.RegisterGrid(5, "soil.stk", nullptr, stack, 2, "soil", 0, 1, 2);
  }
  // Gives the int code that f stops with, or 0 if it returns. An exception of another type passes
  // through and fails the test.
  int Thrown(const std::function<void(kalmo_test::ClockedModelObject&)>& f) {
    try {
      f(*object);
    } catch (int code) {
      return code;
    }
    return 0;
  }
};

}  // namespace

TEST(MpiExchangeChecks, StackScatterWithoutLevelsIsFatal) {
  FakedJob job(0);
  // The stack is allocated with two levels, but the last argument states 0. The call must stop on
  // that argument alone, as no second process exists to answer a message.
  EXPECT_EQ(
      job.Thrown([&](kalmo_test::ClockedModelObject& o) { o.MPIScatterStack(0, job.stack, 0); }),
      1010);
  EXPECT_NE(job.captured.console().find(
                "no level-count given as (optional) parameter to MPIScatterStack. Please report "
                "to the author."),
            std::string::npos);
}

TEST(MpiExchangeChecks, PackedCellsNeverExceedTheCounts) {
  // Process 1 owns three masked cells of row 1 but is said to own two.
  FakedJob job(0);
  // The counts promise process 1 two cells, while the regions and the mask give it three (columns
  // 1, 3 and 5). Packing the third would pass its share.
  job.counts = {3, 2};
  EXPECT_EQ(job.Thrown([&](kalmo_test::ClockedModelObject& o) {
    o.MPIScatterRegionCells(1, 4, job.counts);
  }),
            122);
  EXPECT_NE(job.captured.console().find(
                "MPI-Regions: the mask mask holds more valid cells of instance 1 than the 2 cells "
                "it owns"),
            std::string::npos);
  // The same mismatch from the other side: in the gather, process 1 packs its own cells, so the
  // job is built anew with rank 1.
  FakedJob owner(1);
  owner.counts = {3, 2};
  EXPECT_EQ(owner.Thrown([&](kalmo_test::ClockedModelObject& o) {
    o.MPIGatherRegionCells(1, 4, owner.counts, nullptr);
  }),
            122);
}

TEST(MpiRegionsChecks, FullRegistryRefusesTheGrids) {
  // No free entry at all, or room for "MPIRegions" only.
  for (int used : {999, 998}) {
    // With 999 entries used the first new grid finds no place; with 998 one entry is left, and the
    // failure comes at a later grid.
    SCOPED_TRACE(used);
    kalmo_test::CapturedLog captured;
    GridRegistry registry;
    int errorWord = 0;
    defaultini reader(errorWord, &captured.log(), "probe.ctl", nullptr, 0,
                      defaultini::kRichardsVariant, registry.data());
    reader.DomainUnderSetUp().nrows = 3;
    reader.DomainUnderSetUp().ncols = 4;
    memory_handling owner;
    Grid zones = owner.matrix(1, 3, 1, 4, 3);
    reader.RegisterGrid(1, "zones.asc", zones, nullptr, 1, "[zone_grid]", 0, 1, 3);
    // Entry 1 is the zone grid, so filling starts at 2. The entries need no data, only a number
    // and a name of their own to take up their place.
    for (int i = 2; i <= used; ++i)
      reader.RegisterGrid(i, "g.asc", nullptr, nullptr, 1, std::to_string(i), 0, 1, 3);
    CellDivision division;
    int first = 0, last = 0;
    int code = 0;
    try {
      reader.MakeMPIRegions(division, first, last);
    } catch (int thrown) {
      code = thrown;
    }
    EXPECT_EQ(code, 12);
    EXPECT_NE(captured.console().find("when trying to create MPI-Regions: no free grid found in "
                                      "memory (at position 1000)"),
              std::string::npos);
    owner.FreeMatrix(zones, 1, 3, 1, 4, 3);
  }
}
