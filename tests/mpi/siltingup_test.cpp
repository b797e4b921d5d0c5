// Silting-up in a run divided among processes: every process steps its own
// cells as one process steps the whole basin, with 1 and 4 threads, for
// method 2 and for method 3 restating it.
#include "surface/siltingup.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "framework/parallel.h"
#include "framework/statistics_registry.h"
#include "set_up_run_fixture.h"
#include "sub_model_args.h"

using kalmo_test::SetUpRun;

namespace {

// A digit is the cell's zone, a dot lies outside the basin. The rows differ in width and row 4 has
// a gap at column 6, so a process's share is not a plain rectangle.
const std::vector<std::string> kBasin = {
    "...11111....", "..1111111...", ".111111122..", "11111.112222",
    "111111122222", ".11111122222", "..111122222.", "...1112222..",
};

// Both methods share these lines. The two tables carry 2001, the year passed to every RunStep
// below, and are the ones read back at the end.
const char* kOutputs =
    "sdisp.tab 2001\nqdsu.tab 2001\nsdisp.asc\n0\nrp.asc\n0\nekin.asc\n0\ntsbb.asc\n0\n"
    "qdsu.asc\n0\n1 2\n0.2 1\n0 read\n";

// Method 2 ends with eight numbers, method 3 with formulas. The comparisons in the formulas count
// as 1 or 0 and choose a branch. They also keep the arguments valid: with O = 0 the power's base
// becomes 0 + 1 while (O>0) makes Z zero, and with P = 0 the logarithm is taken of 1 and
// multiplied by 0.
std::string Section(int method) {
  std::string s = "[SiltingUpModel]\n1\n60\n" + std::to_string(method) + "\n" + kOutputs;
  if (method == 2) return s + "65\n12.2\n0.52\n-0.64\n0.013\n-1.03\n0.7\n-0.19\n";
  return s +
         "SiltingUpExpressions {\n"
         "  Z = (O>0)*E*(100*L)^F*K^G*(O+(O<=0))^H;\n"
         "  W = (P>0.05)*(P<76.2)*(11.89+8.73*LOG10(P+(P<=0.05))) + (P>=76.2)*28.33;\n"
         "  V = (B*K^C*(100*L)^D + (A-B*K^C*(100*L)^D)*EXP(-Z*Q))*R/60;\n}\n";
}

const std::string kKeys =
    "RootDist = 1.5; TReduWet = 0.9; HReduDry = 3.45; JulDays = 1 120 240 366;"
    " Albedo = 0.1 0.2 0.3 0.4; rsc = 40 50 60 70; LAI = 1 2 3 4; Z0 = 0.1 0.2 0.3 0.4;"
    " VCF = 0.5 0.6 0.7 0.8; RootDepth = 0.2 0.3 0.4 0.5; AltDep = 0 0 0 0;"
    " SR_ResidCovrg = 0.1 0.1 0.1 0.1;";

// The tables both runs read: a land use tilled in January and one never.
struct Tables {
  kalmo_test::CapturedLog log;
  int error = 0;
  // The reader takes error and the log, so both must stay declared above it: members are
  // initialised in the order of their declaration.
  defaultini reader{error,  &log.log(), "control", nullptr, 0, defaultini::kRichardsVariant,
                    nullptr};
  SoilTypeTable soils = SoilTypeTable(3);

  Tables() {
    reader.controlFile.OpenText(
        "[landuse_table]\n2\n1 field { method = VariableDayCount; "
        "SoilTillage = 5 250; " +
        kKeys + " }\n2 meadow { method = VariableDayCount; " + kKeys + " }\n");
    reader.ReadLanduseTable(defaultini::kRichardsVariant);
    const double fractions[3][3] = {{0, 0, 0}, {0.6, 0.3, 0.1}, {0.2, 0.5, 0.3}};
    // Entry 0 only fills a place, so that k matches the index in SU_PAR. The other eight are the
    // numbers Section writes for method 2. Both soils get them, so the soils differ only in their
    // fractions.
    const double par[] = {0, 65, 12.2, 0.52, -0.64, 0.013, -1.03, 0.7, -0.19};
    for (std::size_t s = 1; s < 3; ++s) {
      soils[s].sand = fractions[s][0];
      soils[s].silt = fractions[s][1];
      soils[s].clay = fractions[s][2];
      for (std::size_t k = 1; k <= 8; ++k) soils[s].SU_PAR[k] = par[k];
    }
  }
};

// Row and column count in the whole basin, so a process and the twin compute the same value for a
// cell. Step 1 gives 3 * 5 = 15 at row 2, column 3, and 0 at row 1, column 3, where 1 + 3 is a
// multiple of 4.
double Rain(int k, int r, int c) { return (k + r * c) % 4 == 0 ? 0 : 3.0 * ((k * r + c) % 9); }

}  // namespace

TEST(SiltingUpMpi, DividedGridsEqualTheWholeBasin) {
  Tables tables;
  for (int method : {2, 3})
    for (int threads : {1, 4}) {
      SetUpRun run(kBasin, 100);
      kalmo_test::TempDir dir;
      kalmo_test::WriteTextFile(dir.file("run.ctl"), Section(method));
      run.Give(
          "[elevation_model]", "dem.asc", [](int r, int c) { return 400.0 + r + c; }, true);
      run.Give("landuse1", "lu.asc", [](int r, int c) { return (r + c) % 3 == 0 ? 2.0 : 1.0; });
      run.Give("vegetation_coverage_degree1", "vc.asc", [](int r, int) { return 0.05 * r; });
      run.Give("soil_types", "soil.asc", [](int, int c) { return c < 7 ? 1.0 : 2.0; });
      run.Give("SurfStorSiltingUp", "ss.asc", [](int, int) { return 0.0; });
      run.Give("precipitation", "p.asc", [](int, int) { return 0.0; });
      StatisticsRegistry statistics, twinStatistics;
      kalmo_test::CapturedLog twinLog;
      SubModelArgs divided = kalmo_test::SubModelArgsOf(run.d, run.run.registry.data(), run.run.log,
                                                        dir.file("run.ctl"), &run.outputDirectory);
      SubModelArgs single =
          kalmo_test::SubModelArgsOf(*run.twin.d, run.twin.table.data(), &twinLog.log(),
                                     dir.file("run.ctl"), &run.twin.outputDirectory);
      for (SubModelArgs* a : {&divided, &single}) {
        a->landuseTable = &tables.reader.Tables().Landuse();
        a->soilTypeTable = &tables.soils;
      }
      // Both start at -1, so a constructor that leaves its code unset fails the checks below.
      int error = -1, twinError = -1;
      siltingupclass model(error, divided, statistics.data(), StatisticsRegistry::kCapacity);
      siltingupclass twin(twinError, single, twinStatistics.data(), StatisticsRegistry::kCapacity);
      ASSERT_EQ(error, 0) << run.run.captured.console();
      ASSERT_EQ(twinError, 0) << twinLog.console();
      model.SelectInputWater(false);
      twin.SelectInputWater(false);

      const int before = omp_get_max_threads();
      // Steps 0 to 23 are hours 1 to 24 of 3 January and steps 24 to 29 hours 1 to 6 of the 4th,
      // so the run crosses midnight.
      for (int k = 0; k < 30; ++k) {
        for (auto [grid, first, last] :
             {std::tuple{run.Get("precipitation"), run.run.lo(), run.run.hi()},
              std::tuple{run.twin.Get("precipitation"), 1, run.d.nrows}})
          for (int r = first; r <= last; ++r)
            for (int c = 1; c <= run.d.ncols; ++c) grid[r][c] = Rain(k, r, c);
        // The count stays in force until it is set again, so it is switched before each model's
        // step; the twin remains the one-thread reference.
        omp_set_num_threads(threads);
        model.RunStep(k % 24 + 1, 3 + k / 24, 1, 2001);
        omp_set_num_threads(1);
        twin.RunStep(k % 24 + 1, 3 + k / 24, 1, 2001);
      }
      omp_set_num_threads(before);

      double runoff = 0;
      for (const char* name :
           {"SiltingUpDisposition", "RainPause", "KineticEnergy", "TimeSinceLastSoilTillage",
            "DirectRunoffSiltingUp", "precipitation"}) {
        const bool direct = std::string(name) == "DirectRunoffSiltingUp";
        run.ExpectGatheredLikeTwin(name,
                                   "method " + std::to_string(method) + ", " +
                                       std::to_string(threads) + " threads, " +
                                       std::to_string(run.run.size) + " processes",
                                   [&](double whole) {
                                     // Summed for the check below, since grids without any runoff
                                     // would agree as well.
                                     if (direct) runoff += whole;
                                   });
      }
      if (run.rank == 0) {
        EXPECT_GT(runoff, 0);
      }
      model.Cleanup();
      twin.Cleanup();
      // The zone tables, to the last printed digit.
      if (run.rank == 0)
        for (const char* table : {"sdisp.tab", "qdsu.tab"}) {
          const std::string mine = kalmo_test::ReadTextFile(run.outputDirectory + table);
          // Two empty tables would be equal too, hence the minimum length.
          EXPECT_GT(mine.size(), 100u) << table;
          EXPECT_EQ(mine, kalmo_test::ReadTextFile(run.twin.outputDirectory + table)) << table;
        }
    }
}
