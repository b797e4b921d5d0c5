// The copy of hydrologic response units over a divided basin: members copy
// their process's masters, and the cells without a unit are counted over all
// processes and named once, by process 0.
#include "framework/hru_copy.h"

#include <gtest/gtest.h>

#include "decomposition_fixture.h"
#include "framework/parallel.h"
#include "test_layouts.h"

using kalmo_test::Decomposition;
using kalmo_test::Layouts;

TEST(HruCopyMpi, SkippedCellsCountedOverAllProcesses) {
  for (const kalmo_test::Layout& l : Layouts()) {
    SCOPED_TRACE(l.name);
    Decomposition d(l.zones, l.speed);
    // One unit per process, numbered after those of the lower ranks, its
    // master the process's first own cell; every other own cell of
    // (r + c) % 5 == 0 carries no number.
    const double number = d.rank + 1;
    std::vector<HRURecord> list(1);
    Grid units = d.NewGrid(kNodata), masters = d.NewGrid(kNodata), values = d.NewGrid(0);
    auto skipped = [](int r, int c) { return (r + c) % 5 == 0; };
    std::int64_t skips = 0;
    for (int r = d.first; r <= d.last; ++r)
      for (int c = 1; c <= d.ncols(); ++c) {
        if (!d.Own(r, c)) continue;
        const bool master = list.size() == 1;
        if (master) {
          list.push_back({static_cast<std::uint64_t>(number), "k", r, c});
          masters[r][c] = number;
        }
        const bool skip = skipped(r, c) && !master;
        if (skip) ++skips;
        units[r][c] = skip ? kNodata : number;
        values[r][c] = 100.0 * r + c;
      }
    Parallel::AllReduceSum(&skips, 1);
    ASSERT_GT(skips, 0);
    d.MakeExchanger([&](kalmo_test::ModelObjectBuilder& b) {
      b.Args().hruSwitch = 1;
      b.Args().hruList = &list;
    });
    kalmo_test::LinkedModelObject& x = *d.exchanger;
    x.name = "probe";
    ASSERT_TRUE(x.FindExchangeGrids());
    ASSERT_EQ(x.mpiRegions, d.regions());
    x.SetHruGrids(units, masters);
    HruCopy copy;
    copy.Build(x, nullptr, "probe");
    copy.Apply(values);
    const HRURecord& unit = list.at(1);
    for (int r = d.first; r <= d.last; ++r)
      for (int c = 1; c <= d.ncols(); ++c) {
        if (!d.Own(r, c) || masters[r][c] != kNodata) continue;
        const bool skip = units[r][c] == kNodata;
        EXPECT_EQ(values[r][c], skip ? 100.0 * r + c : 100.0 * unit.masterRow + unit.masterColumn)
            << r << "," << c;
        EXPECT_EQ(copy.Skips(r, c), skip) << r << "," << c;
      }
    EXPECT_EQ(copy.SkippedCells(), skips);
    const std::string warning = "probe: " + std::to_string(copy.SkippedCells()) +
                                " cells carry no hydrologic response unit";
    EXPECT_EQ(d.captured.console().find(warning) != std::string::npos, d.rank == 0)
        << d.captured.console();
    for (Grid g : {units, masters, values}) d.FreeGrid(g);
  }
}
