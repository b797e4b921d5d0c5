// Radiation correction of a run divided among processes: every process casts
// the terrain shadow on its own cells from its copy of the terrain, with no
// message in a step, and corrects its cells as one process does the whole
// basin, whatever the threads.
#include <gtest/gtest.h>
#include <omp.h>

#include <set>
#include <string>
#include <vector>

#include "framework/parallel.h"
#include "registry_lookup.h"
#include "set_up_run_fixture.h"
#include "sub_model_args.h"
#include "vertical/expokorr.h"

using kalmo_test::SetUpRun;

namespace {

const std::vector<std::string> kBasin = {
    "....11111111......", "..1111111111111...", ".11111111111111122", "111111111111112222",
    "111111111111122222", ".11111111111122222", "1111111111112222..", "111111111122222...",
    ".11111111122222222", "..111111111222222.", "...11111122222222.", "....111112222.....",
    "......11122.......", "........2.........",
};

// An east-west ridge across the middle rows shades the rows north of it in
// a winter's low sun and those south of it in a summer morning's sun from
// the north-east, whichever process holds them.
double Elevation(int r, int c) { return r == 9 ? 250.0 : 100.0 + 2 * r + c; }

const char* kSection =
    "[radiation_correction]\n1 switch\n60 interval\n2 method\ntkorr.asc name\n0 write\n"
    "1.5 scaling\ncorr.asc name\n0 write\nshadow.asc name\n0 write\n1 recompute\n4 splittings\n";

}  // namespace

TEST(RadiationCorrectionMpi, DividedAsOneProcessWithShadowAcrossProcesses) {
  SetUpRun run(kBasin, 100);
  kalmo_test::TempDir dir;
  kalmo_test::WriteTextFile(dir.file("run.ctl"), kSection);
  run.Give("[elevation_model]", "dem.asc", Elevation, true);
  run.Give("slope_angle", "dem.sl", [](int r, int c) { return 5.0 * ((r + c) % 5); });
  run.Give("slope_aspect", "dem.ex", [](int r, int c) { return 45.0 * ((3 * r + c) % 8); });
  run.Give("temperature", "t.asc", [](int r, int c) { return 2 - 0.3 * r + 0.1 * c; });
  run.Give("sunshine_duration", "ssd.asc", [](int r, int c) { return 0.1 * ((r * c) % 9); });

  kalmo_test::CapturedLog twinLog;
  SubModelArgs divided = kalmo_test::SubModelArgsOf(run.d, run.run.registry.data(), run.run.log,
                                                    dir.file("run.ctl"), &run.outputDirectory);
  SubModelArgs single =
      kalmo_test::SubModelArgsOf(*run.twin.d, run.twin.table.data(), &twinLog.log(),
                                 dir.file("run.ctl"), &run.twin.outputDirectory);
  for (SubModelArgs* a : {&divided, &single}) {
    a->latitude = 47;
    a->longitude = 10;
    a->referenceMeridian = 15;
  }
  int error = -1, twinError = -1;
  // Process 0 holds the zone grid and the elevation model whole, as the
  // set-up leaves them; the module refuses to shade otherwise.
  expokorrklasse model(error, divided), twin(twinError, single);
  ASSERT_EQ(error, 0) << run.run.captured.console();
  ASSERT_EQ(twinError, 0) << twinLog.console();

  // The shadow grid holds the own rows only, on process 0 as well.
  const GridEntry& shadowEntry =
      kalmo_test::HolderOf(run.d).RegisteredAt(RegistryIndex(run.d, "Shadow")).Entry();
  EXPECT_EQ(shadowEntry.firstRow, run.d.firstOwnRow);
  EXPECT_EQ(shadowEntry.lastRow, run.d.lastOwnRow);

  const int before = omp_get_max_threads();
  std::set<int> shadedOwners, shadedSides;
  struct Step {
    int hour, day, month;
  };
  for (const Step k : {Step{9, 21, 12}, {12, 21, 12}, {15, 21, 12}, {6, 21, 6}, {7, 21, 6}}) {
    omp_set_num_threads(4);
    const Parallel::Traffic sent = Parallel::SentSoFar();
    model.RunStep(k.hour, k.day, k.month, 2001);
    EXPECT_EQ(Parallel::SentSoFar().messages, sent.messages)
        << "a step sent messages, " << k.hour << " h on " << k.day << "." << k.month;
    omp_set_num_threads(1);
    twin.RunStep(k.hour, k.day, k.month, 2001);
    omp_set_num_threads(before);
    // The twin of process 0 is the run of one process: the gathered grids
    // are compared there.
    int compared = 0;
    for (const char* name : {"radiation_correction", "corr_temperature", "Shadow", "Ieff_max"}) {
      const Grid gathered =
          kalmo_test::HolderOf(run.d).MPIGatherGridCopy(RegistryIndex(run.d, name), nullptr);
      const Grid mine = run.run.size == 1 ? run.Get(name) : gathered;
      const Grid whole = run.twin.Get(name);
      if (run.rank == 0)
        for (int r = 1; r <= run.d.nrows; ++r)
          for (int c = 1; c <= run.d.ncols; ++c)
            if (run.run.Valid(r, c)) {
              ++compared;
              EXPECT_EQ(mine[r][c], whole[r][c])
                  << name << " at " << r << "," << c << ", " << k.hour << " h on " << k.day << "."
                  << k.month << ", " << run.run.size << " processes";
            }
      if (gathered) run.d.FreeMatrix(gathered, 1, run.d.nrows, 1, run.d.ncols, run.d.nrows);
    }
    if (run.rank == 0) {
      EXPECT_GT(compared, 0);
    }
    if (run.rank == 0) {
      const Grid shade = run.twin.Get("Shadow");
      for (int r = 1; r <= run.d.nrows; ++r)
        for (int c = 1; c <= run.d.ncols; ++c)
          if (run.run.Valid(r, c) && shade[r][c] == 1) {
            shadedOwners.insert(static_cast<int>(run.run.regions()[r][c]));
            shadedSides.insert(r < 9 ? -1 : r > 9 ? 1 : 0);
          }
    }
  }
  if (run.rank == 0) {
    // The ridge casts shadow into other processes' rows, north and south.
    EXPECT_TRUE(shadedSides.count(-1) && shadedSides.count(1));
    EXPECT_EQ(shadedOwners.size(), static_cast<std::size_t>(run.run.size));
  }
  model.Cleanup();
  twin.Cleanup();
}
