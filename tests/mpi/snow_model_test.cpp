// The snow model of a run divided among processes: every process steps its
// own cells as one process steps the whole basin, whatever the threads, and
// response-unit cells without a number are skipped with one warning for the
// whole run.
#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "framework/parallel.h"
#include "framework/statistics_registry.h"
#include "registry_lookup.h"
#include "set_up_run_fixture.h"
#include "snow/snowmod.h"
#include "snow_model_args.h"

using kalmo_test::SetUpRun;

namespace {

// The digits are zones: 46 cells lie in zone 1 and 25 in zone 2, together the 71 that the counts
// below rely on.
const std::vector<std::string> kBasin = {
    "...11111....", "..1111111...", ".111111122..", "11111.112222",
    "111111122222", ".11111122222", "..111122222.", "...1112222..",
};

// [snow_model] with the storage table per zone and every step.
std::string Section(int method) {
  // Above method 4 the section also names the two temperature grids and three more, and ends with
  // seven further numbers. Only storage.tab gets 2001, the year of the steps; the second test
  // reads its last row.
  std::ostringstream t;
  t << "[snow_model]\n1\n60\n"
    << method << " method\n1 transzone\n0.5 T0R\n0 T0\n0.1 CWH\n0.5 CRFR\n"
    << "3 C0\n2 C1\n0.5 C2\n0.01 z0\n1 RMFMIN\n3 RMFMAX\n0.5 ALBmin\n0.9 ALBmax\n";
  for (const char* g : {"rain", "snow", "days", "age"}) t << g << ".asc\n0\n" << g << ".tab 0\n";
  t << "albedo.tab 0\n";
  for (const char* g : {"outflow", "meltonly"}) t << g << ".asc\n0\n" << g << ".tab 0\n";
  t << "solid.asc\n0\nliquid.asc\n0\nstorage.tab 2001\ntotal.asc\n0\n0 readgrid\n";
  if (method > 4) {
    t << "snowtemp.asc\n0\nsnowtemp.tab 0\nsurftemp.asc\n0\nsurftemp.tab 0\n";
    for (const char* g : {"input", "mobile", "deposition"})
      t << g << ".asc\n0\n" << g << ".tab 0\n";
    t << "55\n2\n30\n0.01\n1\n1\n1.0 scaling\n";
  }
  return t.str();
}

using CellValue = std::function<double(int, int)>;

// The inputs that stay the same through the steps.
void GiveInputs(SetUpRun& run) {
  run.Give(
      "[elevation_model]", "dem.asc", [](int r, int c) { return 400.0 + 60 * r + 15 * c; }, true);
  // Entry 1 of the twin's table holds the zone of each cell of the whole basin. The second test
  // sorts its sums by the same grid, so its zones match those given to the model here.
  const Grid zones = run.twin.table[1].grid;
  run.Give("zonegrid_soilmodel", "subbasins.asc", [zones](int r, int c) { return zones[r][c]; });
  run.Give("albedo", "albedo.asc", [](int, int) { return 0.2; });
  run.Give("landuse1", "lu1.asc", [](int, int) { return 1; });
  // Wind, from 1 to 2.5, and the inputs after it vary over the basin, so that a value taken from a
  // wrong row can show in the comparison.
  run.Give("wind_speed", "u.asc", [](int r, int c) { return 1 + 0.3 * ((r * c) % 6); });
  run.Give("air_humidity", "rh.asc", [](int r, int c) { return 0.5 + 0.05 * ((r + c) % 8); });
  run.Give("cloudiness", "cl.asc", [](int r, int) { return 0.1 * r; });
  run.Give("AspectCorrectedGlobalRadiation", "rg.asc",
           [](int r, int c) { return 150.0 + 20 * ((r + c) % 7); });
  // These zeros only set up the grids; SetStepInputs overwrites them before each step.
  for (const char* n : {"temperature", "precipitation", "snow_evaporation"})
    run.Give(n, std::string(n) + ".asc", [](int, int) { return 0; });
}

// Temperature and precipitation of step k: cold with snow first, then a thaw.
double Temperature(int k, int r, int c) {
  // The sine adds at most 2 either way: steps 0 to 11 stay between -6 and -2, later ones between 3
  // and 7. So the whole basin turns from cold to thaw at step 12.
  return (k < 12 ? -4.0 : 5.0) + 2 * std::sin(r + 0.7 * c);
}
// A cell is dry in one step of three, and not in the same step as the cell beside it. A wet step
// brings 1.3 in column 1 and 2.4 in column 12.
double Precipitation(int k, int r, int c) { return (k + r + c) % 3 == 0 ? 0 : 1.2 + 0.1 * c; }

// Row and column count in the whole basin, so a process's rows and the twin's full grid get equal
// values for the same cell.
void SetStepInputs(Grid T, Grid P, Grid E, int first, int last, int ncols, int k) {
  for (int r = first; r <= last; ++r)
    for (int c = 1; c <= ncols; ++c) {
      T[r][c] = Temperature(k, r, c);
      P[r][c] = Precipitation(k, r, c);
      E[r][c] = 0;
    }
}

SnowModelArgs ArgsOf(defaultini& d, GridEntry* registry, DiagnosticsLog* log,
                     const std::string& control, const std::string* output,
                     StatisticsRegistry& statistics) {
  SnowModelArgs a = kalmo_test::SnowModelArgsOf(d, registry, log, control, output, statistics);
  a.base.latitude = 47;
  a.base.longitude = 11;
  a.base.referenceMeridian = 15;
  return a;
}

// Step 0 is hour 1 of 10 January, step 23 is hour 24, and step 24 is hour 1 of the 11th.
ModelDate Hour(int k) { return ModelDate{k % 24 + 1, 10 + k / 24, 1, 2001}; }

const char* const kCompared[] = {"snowstorage_solid",
                                 "snowstorage_liquid",
                                 "snow_storage_total",
                                 "snow_fraction",
                                 "rain_fraction",
                                 "snowcover_outflow",
                                 "melt_from_snowcover",
                                 "days_snow",
                                 "snow_age",
                                 "albedo",
                                 "snowtemp",
                                 "surftemp"};

}  // namespace

TEST(SnowModelMpi, DividedGridsEqualTheWholeBasin) {
  for (int method : {1, 5})
    for (int threads : {1, 4}) {
      SetUpRun run(kBasin, 100);
      kalmo_test::TempDir dir;
      kalmo_test::WriteTextFile(dir.file("run.ctl"), Section(method));
      GiveInputs(run);
      StatisticsRegistry statistics, twinStatistics;
      kalmo_test::CapturedLog twinLog;
      const SnowModelArgs divided = ArgsOf(run.d, run.run.registry.data(), run.run.log,
                                           dir.file("run.ctl"), &run.outputDirectory, statistics);
      const SnowModelArgs single =
          ArgsOf(*run.twin.d, run.twin.table.data(), &twinLog.log(), dir.file("run.ctl"),
                 &run.twin.outputDirectory, twinStatistics);
      int error = -1, twinError = -1;
      schneemodellklasse model(error, divided), twin(twinError, single);
      ASSERT_EQ(error, 0) << run.run.captured.console();
      ASSERT_EQ(twinError, 0) << twinLog.console();
      model.SelectPrecipitationGrid(false);
      twin.SelectPrecipitationGrid(false);

      const int before = omp_get_max_threads();
      for (int k = 0; k < 30; ++k) {
        SetStepInputs(run.Get("temperature"), run.Get("precipitation"), run.Get("snow_evaporation"),
                      run.run.lo(), run.run.hi(), run.d.ncols, k);
        SetStepInputs(run.twin.Get("temperature"), run.twin.Get("precipitation"),
                      run.twin.Get("snow_evaporation"), 1, run.d.nrows, run.d.ncols, k);
        omp_set_num_threads(threads);
        // One step is this pair of calls with the same hour; both run under the thread count set
        // for their model.
        model.RunSnowStep(Hour(k));
        model.FinishSnowStep(Hour(k));
        omp_set_num_threads(1);
        twin.RunSnowStep(Hour(k));
        twin.FinishSnowStep(Hour(k));
      }
      omp_set_num_threads(before);

      double largestStorage = 0;
      for (const char* name : kCompared) {
        const int entry = RegistryIndex(run.d, name);
        // The section for method 1 does not name snowtemp and surftemp. Under method 5 nothing is
        // skipped, so all twelve names are compared.
        if (method == 1 && entry <= 0) continue;
        int compared = 0;
        const bool storage = std::string(name) == "snow_storage_total";
        run.ExpectGatheredLikeTwin(name,
                                   "method " + std::to_string(method) + ", " +
                                       std::to_string(threads) + " threads, " +
                                       std::to_string(run.run.size) + " processes",
                                   [&](double whole) {
                                     ++compared;
                                     if (storage) largestStorage = std::max(largestStorage, whole);
                                   });
        if (run.rank == 0) {
          // The zone cells of the eight rows: 5 + 7 + 9 + 11 + 12 + 11 + 9 + 7 = 71. A comparison
          // that passed over some of them would fail here.
          EXPECT_EQ(compared, 71);
        }
      }
      if (run.rank == 0) {
        // Snow must be left after the 18 thaw steps, or the storage grids could agree as mere
        // zeros.
        EXPECT_GT(largestStorage, 5) << method;
      }
      model.Cleanup();
      twin.Cleanup();
    }
}

TEST(SnowModelMpi, UnnumberedResponseUnitCellsAreSkippedWithOneWarning) {
  for (int threads : {1, 4}) {
    omp_set_num_threads(threads);
    SetUpRun run(kBasin, 100);
    kalmo_test::TempDir dir;
    kalmo_test::WriteTextFile(dir.file("run.ctl"), Section(1));
    GiveInputs(run);
    // The first and the last cell of the basin, which lie with the first and
    // the last process, are members without a number; every other cell is a
    // master of its own.
    const auto unnumbered = [](int r, int c) { return (r == 1 && c == 4) || (r == 8 && c == 10); };
    run.Give("MasterHydrologicResponseUnits", "master.asc",
             [&](int r, int c) { return unnumbered(r, c) ? kNodata : 1.0; });
    // Row times 100 plus column numbers each cell uniquely while there are fewer than 100 columns:
    // row 4, column 12 gives 412.
    run.Give("HydrologicResponseUnits", "hru.asc", [&](int r, int c) {
      return unnumbered(r, c) ? kNodata : static_cast<double>(r * 100 + c);
    });
    const std::vector<HRURecord> units(1);
    StatisticsRegistry statistics;
    SnowModelArgs a = ArgsOf(run.d, run.run.registry.data(), run.run.log, dir.file("run.ctl"),
                             &run.outputDirectory, statistics);
    a.base.base.hruSwitch = 1;
    // Only the address is passed, so units must outlive the model; being declared earlier, it is
    // destroyed later.
    a.base.base.hruList = &units;
    int error = -1;
    schneemodellklasse model(error, a);
    ASSERT_EQ(error, 0) << run.run.captured.console();
    model.SelectPrecipitationGrid(false);
    // All six steps fall in the cold part. Four of them are wet for any cell and bring at least 4
    // * 1.3 = 5.2, well above the 1 required below.
    for (int k = 0; k < 6; ++k) {
      SetStepInputs(run.Get("temperature"), run.Get("precipitation"), run.Get("snow_evaporation"),
                    run.run.lo(), run.run.hi(), run.d.ncols, k);
      model.RunSnowStep(Hour(k));
      model.FinishSnowStep(Hour(k));
    }
    // The zone means of the storage over the numbered cells only.
    double sums[3] = {}, counts[3] = {};
    const Grid total = run.Get("snow_storage_total");
    for (int r = run.d.firstOwnRow; r <= run.d.lastOwnRow; ++r)
      for (int c = 1; c <= run.d.ncols; ++c) {
        // Each process adds only the cells it owns, so the sums over all processes count a cell
        // once.
        if (!run.Own(r, c)) continue;
        if (unnumbered(r, c)) {
          EXPECT_EQ(total[r][c], 0) << r << "," << c;
          EXPECT_EQ(run.Get("snowcover_outflow")[r][c], 0) << r << "," << c;
          continue;
        }
        EXPECT_GT(total[r][c], 1) << r << "," << c;
        const int z = static_cast<int>(run.twin.table[1].grid[r][c]);
        sums[z] += total[r][c];
        counts[z] += 1;
      }
    // Every process has to take part in these sums, so they stand before the line that sends all
    // but process 0 on to the next thread count.
    Parallel::AllReduceSum(sums, 3);
    Parallel::AllReduceSum(counts, 3);
    // The 71 cells less one unnumbered cell in each zone: 45 and 24.
    EXPECT_EQ(counts[1] + counts[2], 69);
    model.Cleanup();
    if (run.rank != 0) continue;
    // year, month, day, hour, then the zones
    const std::vector<double> row = kalmo_test::LastTableRow(run.out.file("storage.tab"));
    ASSERT_GE(row.size(), 6u);
    // Hour 6 is the last step, k = 5, so this row describes the same state as the sums above.
    EXPECT_EQ(row[3], 6);
    EXPECT_NEAR(row[4], sums[1] / counts[1], 5e-4);
    EXPECT_NEAR(row[5], sums[2] / counts[2], 5e-4);
    const std::string log = run.run.captured.console();
    const std::string warning = "snow_model: 2 cells carry no hydrologic response unit";
    EXPECT_NE(log.find(warning), std::string::npos) << log;
    // The first and the last match are at the same place only if the phrase occurs once.
    EXPECT_EQ(log.find("carry no hydrologic response unit"),
              log.rfind("carry no hydrologic response unit"));
  }
}
