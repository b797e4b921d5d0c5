// Regional superposition of a run divided among processes: each process
// superposes its own cells as one process does the whole basin, whatever
// the threads, and the statistic combines the processes' zones.
#include "meteo/regional_superposition.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <sstream>
#include <string>
#include <vector>

#include "framework/parallel.h"
#include "framework/statistics_registry.h"
#include "registry_lookup.h"
#include "set_up_run_fixture.h"
#include "sub_model_args.h"
#include "test_layouts.h"

using kalmo_test::SetUpRun;

namespace {

const std::vector<std::string>& kBasin = kalmo_test::kTwoSubbasins;

const char* kSection =
    "[RegionalSuperposition]\n1\n60\nNumberOfEntities = 1;\n"
    "mix {\n"
    "  entityinputgrid = temperature; regions = 3 7 9; weights = 0.5 0.2 0.1;\n"
    "  entityinputgrid = precipitation; regions = 3 7 9; weights = 0.3 0.5 0.6;\n"
    "  entityinputgrid = wind_speed; regions = 3 7 9; weights = 0.2 0.3 0.3;\n"
    "  outputgrid = mix.asc; writecode = 1; outputtable = mix.stat; statcode = 2001;\n"
    "}\n";

SubModelArgs ArgsOf(defaultini& d, GridEntry* registry, DiagnosticsLog* log,
                    const std::string& control, const std::string* output) {
  SubModelArgs a = kalmo_test::SubModelArgsOf(d, registry, log, control, output);
  a.moduleName = RegionalSuperposition::kModuleName;
  return a;
}

}  // namespace

// Each process compares its own cells of the divided result with the twin's exactly; process 0
// also recomputes the zone means from the twin's cells to check the table that the divided model
// writes.
TEST(RegionalSuperpositionMpi, DividedAsOneProcess) {
  SetUpRun run(kBasin, 100);
  kalmo_test::TempDir dir;
  // Each reader has a compiled copy of its own, written before the weight grids are made. With
  // cells of 100, the distance of 250 spans two and a half cells.
  for (defaultini* d : {&run.d, run.twin.d.get()}) {
    d->UseCompiledCopy(dir.file(d == &run.d ? "run.ctl.$$$" : "twin.ctl.$$$"));
    kalmo_test::WriteTextFile(d->CompiledName(), "[region_transition_distance]\n250\n");
  }
  // Rows 1 to 3 are region 7 in every column; from row 4 on, column 6 is still region 3 and column
  // 7 is region 9.
  run.Give("regression_regions", "regions.asc", [](int r, int c) {
    return r <= 3 ? 7.0 : c <= 6 ? 3.0 : 9.0;
  });
  run.d.MakeRegionWeightGrids();
  run.twin.d->MakeRegionWeightGrids();
  ASSERT_EQ(run.d.Domain().RegionCount(), 3);
  run.Give("temperature", "t.asc", [](int r, int c) { return 10 - 0.5 * r + 0.2 * c; });
  run.Give("precipitation", "p.asc", [](int r, int c) { return 1 + 0.3 * ((r * c) % 5); });
  run.Give("wind_speed", "u.asc", [](int r, int c) { return 2 + 0.1 * r - 0.05 * c; });
  kalmo_test::WriteTextFile(dir.file("run.ctl"), kSection);

  StatisticsRegistry statistics, twinStatistics;
  kalmo_test::CapturedLog twinLog;
  RegionalSuperpositionArgs divided, single;
  divided.base = ArgsOf(run.d, run.run.registry.data(), run.run.log, dir.file("run.ctl"),
                        &run.outputDirectory);
  divided.statisticsRegistry = statistics.data();
  divided.statisticsCapacity = StatisticsRegistry::kCapacity;
  divided.regionCount = run.d.Domain().RegionCount();
  divided.regionCodeMap = &run.d.Domain().RegionCodeMap();
  // The copy keeps the capacity and the region count; the members that point into the divided run
  // are replaced below, or the twin would work on that run's data.
  single = divided;
  single.base = ArgsOf(*run.twin.d, run.twin.table.data(), &twinLog.log(), dir.file("run.ctl"),
                       &run.twin.outputDirectory);
  single.statisticsRegistry = twinStatistics.data();
  single.regionCodeMap = &run.twin.d->Domain().RegionCodeMap();
  RegionalSuperposition model(divided), twin(single);

  const int before = omp_get_max_threads();
  // Four threads against the twin's one: the exact comparison below also fails if the result
  // depends on the thread count.
  omp_set_num_threads(4);
  model.RunStep(6, 2, 7, 2021);
  omp_set_num_threads(1);
  twin.RunStep(6, 2, 7, 2021);
  omp_set_num_threads(before);
  // Only the divided model writes its table, and it must do so before process 0 reads mix.stat
  // back.
  model.WriteOutput();
  model.FlushStatistics();

  const Grid mine = run.Get("mix"), whole = run.twin.Get("mix");
  int compared = 0;
  for (int r = run.d.firstOwnRow; r <= run.d.lastOwnRow; ++r)
    for (int c = 1; c <= run.d.ncols; ++c)
      if (run.Own(r, c)) {
        ++compared;
        EXPECT_EQ(mine[r][c], whole[r][c]) << r << "," << c << " on process " << run.rank;
      }
  // Without this, a process that owns no cell would pass having compared nothing.
  EXPECT_GT(compared, 0);

  if (run.rank == 0) {
    // The zone means of the whole basin, from the twin's cells.
    double sums[3] = {}, counts[3] = {};
    const Grid zones = run.twin.table[1].grid;
    for (int r = 1; r <= run.d.nrows; ++r)
      for (int c = 1; c <= run.d.ncols; ++c)
        if (zones[r][c] != kNodata) {
          // Zone codes map to positions from 1, in the order of the table's zone columns; slot 0
          // is not read.
          const int z = run.twin.d->Domain().ZoneCodeMap()[static_cast<std::size_t>(zones[r][c])];
          sums[z] += whole[r][c];
          counts[z] += 1;
        }
    // year, month, day, hour, then the zones
    const std::vector<double> row = kalmo_test::LastTableRow(run.out.file("mix.stat"));
    ASSERT_GE(row.size(), 6u);
    EXPECT_EQ(row[0], 2021);
    EXPECT_NEAR(row[4], sums[1] / counts[1], 5e-5);
    EXPECT_NEAR(row[5], sums[2] / counts[2], 5e-5);
  }
  model.Cleanup();
  twin.Cleanup();
  // Cleanup takes the output grid out of the registry, so its cells have to be compared before.
  EXPECT_EQ(RegistryIndex(run.d, "mix"), 0);
}
