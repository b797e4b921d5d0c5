// Potential evapotranspiration of a run divided among processes: every
// process computes its own cells of both vegetation layers as one process
// does the whole basin, whatever the threads; cells of response units
// without a number are skipped with one warning for the whole run.
#include <gtest/gtest.h>
#include <omp.h>

#include <string>
#include <vector>

#include "evapotranspiration_basin.h"
#include "framework/parallel.h"
#include "set_up_run_fixture.h"
#include "sub_model_args.h"
#include "tables/multilayer_landuse_record.h"
#include "test_layouts.h"
#include "vertical/etpetr.h"

using kalmo_test::SetUpRun;

namespace {

const std::vector<std::string>& kBasin = kalmo_test::kTwoSubbasins;

}  // namespace

// The twin computes the whole basin in this same process, with its own registry and log, so each
// process can check its part without gathering anything. Both models read one control file and get
// the same position and landuse table. That leaves the division and the thread count as the
// differences under test.
TEST(PotentialEvapotranspirationMpi, TwoLayersDividedAsOneProcess) {
  SetUpRun run(kBasin, 100);
  kalmo_test::TempDir dir;
  kalmo_test::WriteTextFile(dir.file("run.ctl"), kalmo_test::kEvapotranspirationSection);
  kalmo_test::GiveEvapotranspirationInputs(run);
  const MultilayerLanduseTable table = kalmo_test::TwoLayers();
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
    a->multilayerLanduseTable = &table;
  }
  // Both start at -1, so the assertions for 0 pass only if the constructors have reported success
  // themselves.
  int error = -1, twinError = -1;
  verdunstungsmodellklasse model(error, divided), twin(twinError, single);
  ASSERT_EQ(error, 0) << run.run.captured.console();
  ASSERT_EQ(twinError, 0) << twinLog.console();
  ASSERT_EQ(model.LayerCount(), 2);

  const int before = omp_get_max_threads();
  for (int hour : {11, 12}) {
    // The divided model runs on four threads and the twin on one, so a result that depends on how
    // cells are shared among threads shows up as a difference. The old thread count is restored
    // after each hour for the code that follows.
    omp_set_num_threads(4);
    model.RunPotentialET(ModelDate{hour, 21, 6, 2001});
    omp_set_num_threads(1);
    twin.RunPotentialET(ModelDate{hour, 21, 6, 2001});
    omp_set_num_threads(before);
    // Sums the results over all nine grids. A sum of 0 would mean that the loop had compared
    // nothing and passed emptily, which the expectation below it rules out.
    int compared = 0;
    for (const char* name :
         {"pot_transpiration0", "pot_transpiration1", "pot_transpiration2",
          "potential_InterceptionEvap1", "potential_InterceptionEvap2", "potential_evaporation",
          "AspectCorrectedGlobalRadiation", "cloudiness", "SSDTemp"})
      compared += run.ExpectLikeTwin(name, run.d.firstOwnRow, run.d.lastOwnRow,
                                     [&](int r, int c) { return run.Own(r, c); });
    EXPECT_GT(compared, 0);
  }
  // Equality with the twin would also hold if both runs left zeros or nodata everywhere, so one
  // cell of the second layer has to be positive after the last step.
  if (run.rank == 0) {
    EXPECT_GT(run.twin.Get("pot_transpiration2")[5][6], 0);
  }
  model.Cleanup();
  twin.Cleanup();
}

TEST(PotentialEvapotranspirationMpi, UnnumberedResponseUnitCellsAreSkippedWithOneWarning) {
  SetUpRun run(kBasin, 100);
  kalmo_test::TempDir dir;
  kalmo_test::WriteTextFile(dir.file("run.ctl"), kalmo_test::kEvapotranspirationSection);
  kalmo_test::GiveEvapotranspirationInputs(run);
  // The first and the last cell of the basin, which lie with the first and
  // the last process, are members without a number; every other cell is a
  // master of its own.
  const auto unnumbered = [](int r, int c) { return (r == 1 && c == 4) || (r == 8 && c == 10); };
  run.Give("MasterHydrologicResponseUnits", "master.asc",
           [&](int r, int c) { return unnumbered(r, c) ? kNodata : 1.0; });
  // Row times 100 plus column gives each numbered cell a number of its own: cell (3,12) becomes
  // 312. No two cells share a unit, so none can take its value from another.
  run.Give("HydrologicResponseUnits", "hru.asc", [&](int r, int c) {
    return unnumbered(r, c) ? kNodata : static_cast<double>(r * 100 + c);
  });
  const MultilayerLanduseTable table = kalmo_test::TwoLayers();
  // Declared before the model, because the arguments carry only its address and it has to live as
  // long as the model may read it.
  const std::vector<HRURecord> units(1);
  SubModelArgs a = kalmo_test::SubModelArgsOf(run.d, run.run.registry.data(), run.run.log,
                                              dir.file("run.ctl"), &run.outputDirectory);
  a.latitude = 47;
  a.multilayerLanduseTable = &table;
  a.base.hruSwitch = 1;
  a.base.hruList = &units;
  int error = -1;
  verdunstungsmodellklasse model(error, a);
  ASSERT_EQ(error, 0) << run.run.captured.console();
  // Two steps are run so that a warning repeated in each step would be noticed by the check of the
  // log.
  for (int hour : {11, 12}) model.RunPotentialET(ModelDate{hour, 21, 6, 2001});
  for (int r = run.d.firstOwnRow; r <= run.d.lastOwnRow; ++r)
    for (int c = 1; c <= run.d.ncols; ++c) {
      if (!run.Own(r, c)) continue;
      const double etp = run.Get("pot_transpiration1")[r][c];
      // A skipped cell must hold nodata rather than 0, which would read as a real value. All the
      // others are masters and must get a positive one.
      if (unnumbered(r, c)) {
        EXPECT_EQ(etp, kNodata) << r << "," << c;
      } else {
        EXPECT_GT(etp, 0) << r << "," << c;
      }
    }
  if (run.rank == 0) {
    // The warning has to name 2 cells although (1,4) and (8,10) may lie with different processes,
    // so the count covers the whole run. The log of process 0 is the one examined.
    const std::string log = run.run.captured.console();
    const std::string warning = "evapotranspiration: 2 cells of hydrologic response units";
    EXPECT_NE(log.find(warning), std::string::npos) << log;
    // First and last occurrence coincide only if the text appears once. They would also be equal
    // if it were absent, as both would be npos, hence the expectation before this one.
    EXPECT_EQ(log.find("cells of hydrologic response units"),
              log.rfind("cells of hydrologic response units"));
  }
  model.Cleanup();
}

// A process's units are numbered after those of the processes before it: a
// member whose number lies beyond the length of its process's list still
// finds its unit and copies the master.
TEST(PotentialEvapotranspirationMpi, MembersOfOffsetNumbersCopyTheirMaster) {
  SetUpRun run(kBasin, 100);
  kalmo_test::TempDir dir;
  kalmo_test::WriteTextFile(dir.file("run.ctl"), kalmo_test::kEvapotranspirationSection);
  kalmo_test::GiveEvapotranspirationInputs(run);
  // Cell (1,5) is the member and its neighbour (1,4) the master. Both carry number 7, but only the
  // master is marked in the master grid.
  const auto member = [](int r, int c) { return r == 1 && c == 5; };
  run.Give("MasterHydrologicResponseUnits", "master.asc",
           [&](int r, int c) { return member(r, c) ? kNodata : 1.0; });
  run.Give("HydrologicResponseUnits", "hru.asc", [&](int r, int c) {
    // The condition binds as (member or master) ? 7 : own number, so both cells get 7 and, for
    // example, (2,3) gets 203.
    return member(r, c) || (r == 1 && c == 4) ? 7.0 : static_cast<double>(r * 100 + c);
  });
  const MultilayerLanduseTable table = kalmo_test::TwoLayers();
  // Number 7 is larger than the length of this list, 2, so it cannot serve as an index directly.
  // Less the six units before, it gives 1, the index of the entry filled here with the master's
  // row 1 and column 4.
  std::vector<HRURecord> units(2);
  units[1] = {7, "", 1, 4};  // six units on the processes before
  SubModelArgs a = kalmo_test::SubModelArgsOf(run.d, run.run.registry.data(), run.run.log,
                                              dir.file("run.ctl"), &run.outputDirectory);
  a.latitude = 47;
  a.multilayerLanduseTable = &table;
  a.base.hruSwitch = 1;
  a.base.hruList = &units;
  int error = -1;
  verdunstungsmodellklasse model(error, a);
  ASSERT_EQ(error, 0) << run.run.captured.console();
  model.RunPotentialET(ModelDate{12, 21, 6, 2001});
  // Only the process that owns the member can check it; on the others the test just has to run
  // through.
  if (run.d.firstOwnRow <= 1 && run.Own(1, 5)) {
    const Grid etp = run.Get("pot_transpiration1");
    // The positive master value comes first, since two nodata cells would also be equal.
    EXPECT_GT(etp[1][4], 0);
    EXPECT_EQ(etp[1][5], etp[1][4]);
  }
  if (run.rank == 0) {
    // Nodata in the master grid alone does not make a cell unnumbered: the member has its 7, so no
    // warning may appear.
    EXPECT_EQ(run.run.captured.console().find("cells of hydrologic response units"),
              std::string::npos);
  }
  model.Cleanup();
}
