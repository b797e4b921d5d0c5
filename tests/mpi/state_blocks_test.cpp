// The state file of a divided run with the routing on: the routing runs on
// process 0 alone, so only its file holds a routing block; the first block a
// run writes starts each process's file afresh, so two runs in a row leave
// one block of each kind, never a stale one of the run before.
#include <gtest/gtest.h>
#include <omp.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "application/finish_objects.h"
#include "framework/parallel.h"
#include "framework/statistics_registry.h"
#include "hand_over_probe.h"
#include "routing/abfluss.h"
#include "set_up_run_fixture.h"
#include "snow/snowmod.h"
#include "sub_model_args.h"
#include "test_layouts.h"
#include "test_support.h"
#include "unsatzon/unsatzon.h"
#include "unsatzon_basin.h"

namespace {

using kalmo_test::Offered;
using kalmo_test::SetUpRun;

std::string SnowSections() {
  std::string t =
      "[snow_model]\n1\n60\n1 method\n1 transzone\n0.5 T0R\n0 T0\n0.1 CWH\n0.5 CRFR\n"
      "3 C0\n2 C1\n0.5 C2\n0.01 z0\n1 RMFMIN\n3 RMFMAX\n0.5 ALBmin\n0.9 ALBmax\n";
  // Each pass adds three lines to the section: for "rain" they are rain.asc, 0 and rain.tab 0.
  for (const char* g : {"rain", "snow", "days", "age"})
    t += std::string(g) + ".asc\n0\n" + g + ".tab 0\n";
  // The albedo has a table line but no grid lines, so it stands outside both loops.
  t += "albedo.tab 0\n";
  for (const char* g : {"outflow", "meltonly"}) t += std::string(g) + ".asc\n0\n" + g + ".tab 0\n";
  t += "solid.asc\n0\nliquid.asc\n0\nstorage.tab 0\ntotal.asc\n0\n0 readgrid\n";
  return t +
         "[ice_firn]\n1\n6 DDFice\n4 DDFfirn\n3 DDFsnow\n2.4 MF\n0.001\n0.002\n0.0005\n0.001\n"
         "3 kice\n5 kfirn\n2 ksnow\n1 Qice\n2 Qfirn\n0.5 Qsnow\n"
         "firn.asc\n0\nfirn.txt 0\nice.asc\n0\nice.txt 0\nqglac.txt 0\n";
}

// Adjacent literals join with nothing between them, so only a \n ends a line of the control file:
// "Qstat.txt " and "0\n" make the one line "Qstat.txt 0", and the OL line runs across two pieces.
const char* const kRoutingSections =
    "[output_interval]\n24\n1\n0\n[routing_model]\n1 switch\n60 interval\n1 1000 10 4\nQstat.txt "
    "0\nnone.txt\n0\n0\n"
    "TG 2 (AE= 0.03, AF= 1)\nOL 1 (Km= 1, Kf= 2, Bm= 5, Bf= 40, Tm= 1, Mm= 30, Mf= 15, "
    "I= 0.01, L= 2000, Ac= 0.1)\nend\n"
    "[lake_model]\n0 lakes\n1 init\n0\n0\n4 readgrids\n";

// Counts the lines that begin with the head.
int Blocks(const std::string& text, const std::string& head) {
  int n = 0;
  // Testing for position 0 first keeps text[at - 1] inside the text. A head in the middle of a
  // line is passed over, and an empty text gives 0.
  for (std::size_t at = text.find(head); at != std::string::npos; at = text.find(head, at + 1))
    if (at == 0 || text[at - 1] == '\n') ++n;
  return n;
}

// One run of the routing, the unsaturated zone and the snow model with a
// static glacier, ended as the application ends it; returns this process's
// state file.
std::string RunAndFinish(const std::string& directory, const SoilTypeTable& soils) {
  SetUpRun run(kalmo_test::kTwoSubbasins, 100);
  run.Give(
      "[elevation_model]", "dem.asc", [](int r, int c) { return 400.0 + 30 * r + 7 * c; }, true);
  const Grid zones = run.twin.table[1].grid;
  run.Give("zonegrid_soilmodel", "subbasins.asc", [zones](int r, int c) { return zones[r][c]; });
  // A required grid not singled out below is filled with 0.
  for (const std::string& name : kalmo_test::kUnsatzonRequiredGrids)
    run.Give(name, name + ".asc", [&name](int, int) {
      if (name == "soil_types" || name == "landuse1") return 1.0;
      if (name == "slope_angle") return 10.0;
      if (name == "albedo") return 0.2;
      return name == "root_depth1" ? 0.3 : 0.0;
    });
  // Only row 1 is glacierized, with ice (1) in the odd columns and firn (2) in the even ones.
  run.Give("ice_firn", "ice.asc",
           [](int r, int c) { return r == 1 ? (c % 2 ? 1.0 : 2.0) : -9999.0; });
  // No time step is run here, so the weather grids only have to be there and zeros will do.
  for (const char* n : {"temperature", "precipitation"})
    run.Give(n, std::string(n) + ".asc", [](int, int) { return 0; });
  // The rank in the name gives each process a control file of its own.
  const std::string control = directory + "/run_" + std::to_string(run.rank) + ".ctl";
  kalmo_test::WriteTextFile(
      control, kalmo_test::TwoSubbasinUnsatzonSection() + SnowSections() + kRoutingSections);
  // The arguments keep a pointer to this string, for input and output alike, so it is declared
  // before the models and outlives them.
  const std::string output = directory + "/";
  auto args = [&] {
    return kalmo_test::SubModelArgsOf(run.d, run.run.registry.data(), run.run.log, control,
                                      &output);
  };
  UnsatzonArgs unsatArgs;
  unsatArgs.base = args();
  unsatArgs.base.soilTypeTable = &soils;
  // Starting at -1 makes the checks below fail if a constructor leaves its error word unset.
  int unsatError = -1, snowError = -1, routingError = -1;
  unsatzonmodellklasse unsat(unsatError, unsatArgs, nullptr);
  EXPECT_EQ(unsatError, 0) << run.run.captured.console();
  StatisticsRegistry statistics;
  SnowModelArgs snowArgs;
  snowArgs.base = args();
  snowArgs.statisticsRegistry = statistics.data();
  snowArgs.statisticsCapacity = StatisticsRegistry::kCapacity;
  schneemodellklasse snow(snowError, snowArgs);
  EXPECT_EQ(snowError, 0) << run.run.captured.console();
  abflussmodellklasse routing(routingError, args(), ModelDate{0, 1, 1, 2000}, 0, nullptr);
  EXPECT_EQ(routingError, 0) << run.run.captured.console();
  // The empty text holds no block, so after a failed set-up the caller's counts fail as well.
  if (unsatError != 0 || snowError != 0 || routingError != 0) return "";
  int tracerError = -1;
  unsat.InitTracers(tracerError, 0, nullptr, nullptr, 0);
  EXPECT_EQ(tracerError, 0) << run.run.captured.console();
  // The wiring of the application: every module takes the soil's state file.
  snow.ReadSnowState(*unsat.GetStateFileName(), 0);
  // Only a process with active routing is handed the soil model's runoff and river flow table;
  // InitLakeGrids and ReadState are called on every process.
  const bool routingActive = routing.IsActive() > 0;
  if (routingActive) routing.SetInputDischarges(Offered<double**>(unsat, "soil_total_runoff"));
  routing.InitLakeGrids(false);
  if (routingActive) {
    routing.InitRouting();
    routing.SetRiverflowTable(Offered<RiverflowEntry*>(unsat, "riverflow_table"));
  }
  routing.ReadState(unsat.GetStateFileName(), 0);
  for (teilmodellklasse* m :
       {static_cast<teilmodellklasse*>(&routing), static_cast<teilmodellklasse*>(&unsat),
        static_cast<teilmodellklasse*>(&snow)})
    m->SetInitialised(1);
  // The state file is read back from the run's directory, so the models finish with that as the
  // working directory. The old one is restored because the change holds for the whole process and
  // would outlast this function.
  char previous[4096];
  EXPECT_NE(getcwd(previous, sizeof previous), nullptr);
  EXPECT_EQ(chdir(directory.c_str()), 0);
  // The routing goes first and the soil model second; the caller relies on this when it checks
  // which block opens the file.
  EXPECT_EQ(FinishObjectsInOrder({&routing, &unsat, &snow}), 0);
  EXPECT_EQ(chdir(previous), 0);
  return kalmo_test::ReadTextFile(directory + "/state.txt_" + std::to_string(run.rank));
}

}  // namespace

TEST(WarmStartGlaciersMpi, EveryStateFileHoldsOneBlockOfEachKindRunAfterRun) {
  const SoilTypeTable soils = kalmo_test::LoamTable({10});
  for (int threads : {1, 4}) {
    omp_set_num_threads(threads);
    // Both runs share this directory, so the second meets the state file the first left behind.
    // Each thread count starts with a new one.
    kalmo_test::TempDir dir;
    for (int runs = 1; runs <= 2; ++runs) {
      const std::string text = RunAndFinish(dir.path(), soils);
      const bool routingHere = Parallel::Rank() == 0;
      // Were the second run to append to the old file, the counts would be 2 instead of 1.
      EXPECT_EQ(Blocks(text, "[routing_model]"), routingHere ? 1 : 0) << text;
      EXPECT_EQ(Blocks(text, "[unsatzon_model]"), 1) << text;
      EXPECT_EQ(Blocks(text, "[snow_model]"), 1) << text;
      // The routing's block, where there is one, opens the file.
      EXPECT_EQ(text.rfind(routingHere ? "[routing_model]" : "[unsatzon_model]", 0), 0u)
          << runs << " runs, " << threads << " threads";
    }
  }
  // The thread count outlasts the test, so it is set back for whatever runs next in this program.
  omp_set_num_threads(1);
}
