// Irrigation of a basin divided among processes, whose subbasins cross the
// process borders: each process computes its own cells and the subbasins'
// sums pass from process to process, so that every process holds what one
// process computes, bit for bit, the demands and the routing's arrays
// included, and the routing's arrays agree on every process.
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "framework/parallel.h"
#include "irrigation_basin.h"
#include "registry_lookup.h"
#include "set_up_run_fixture.h"
#include "sub_model_args.h"
#include "vertical/irrigate.h"

using kalmo_test::IrrigationRouting;
using kalmo_test::kIrrigationBasin;
using kalmo_test::SetUpRun;

namespace {

const char* kSection = "[irrigation]\n1 switch\n60 interval\ngw.txt 0\nsw.txt 0\n";

// Process 0's values of the twin, which only process 0 computes, on every
// process.
void ShareTwinGrid(Grid g, int rows, int cols) {
  for (int r = 1; r <= rows; ++r)
    Parallel::Broadcast(g[r] + 1, static_cast<std::size_t>(cols) * sizeof(double), 0);
}

// A divided run's process holds only its own cells of the grids it reads:
// whatever it holds elsewhere must not count.
void SpoilForeignCells(SetUpRun& run, const std::string& name) {
  GridEntry& e = run.Entry(name);
  for (int r = e.firstRow; r <= e.lastRow; ++r)
    for (int c = 1; c <= run.d.ncols; ++c) {
      if (run.Own(r, c)) continue;
      if (e.grid) e.grid[r][c] = -777;
      if (e.stack)
        for (int l = 0; l <= e.levels; ++l) e.stack[r][c][l] = -777;
    }
}

const std::vector<std::string> kOwnRowGrids = {"precipitation",
                                               "Max_Pumping",
                                               "SB_1_grid",
                                               "SBLOW_grid",
                                               "SBHIGH_grid",
                                               "ETR2ETP",
                                               "root_depth1",
                                               "concflux_tracer_1_input",
                                               "concflux_tracer_2_input",
                                               "concstor_tracer_1_unsatzon_model",
                                               "concstor_tracer_2_unsatzon_model"};

TracerRecord Tracer(bool evaporating) {
  TracerRecord r;
  r.id = evaporating ? "eva" : "amo";
  r.evaporating = evaporating ? 1 : 0;
  r.half_time = -9999;
  r.statext = "txt";
  r.gridext = "grd";
  return r;
}

// The demand sums that the routing reads, on every process, and the
// demands process 0 served.
void ExpectDemandsLikeTwin(irrigationclass& model, irrigationclass& twin, int zones) {
  const std::size_t n = static_cast<std::size_t>(zones) + 1;
  std::vector<ZoneRecord> expected(twin.GetSurfaceWaterDemandTable(),
                                   twin.GetSurfaceWaterDemandTable() + n);
  Parallel::Broadcast(expected.data(), n * sizeof(ZoneRecord), 0);
  const ZoneRecord* got = model.GetSurfaceWaterDemandTable();
  for (std::size_t z = 1; z < n; ++z) {
    EXPECT_EQ(got[z].n, expected[z].n) << z;
    EXPECT_EQ(got[z].sx, expected[z].sx) << z;
    EXPECT_EQ(got[z].RelCellSum, expected[z].RelCellSum) << z;
  }
  if (Parallel::Rank() != 0) return;
  for (int z = 1; z <= zones; ++z) {
    EXPECT_EQ(model.Supply()->Demand(z), twin.Supply()->Demand(z)) << z;
    EXPECT_EQ(model.Supply()->Scale(z), twin.Supply()->Scale(z)) << z;
  }
}

void ShareTwinRouting(IrrigationRouting& r) {
  const std::size_t n = static_cast<std::size_t>(r.n) + 1;
  Parallel::Broadcast(r.river[0].data(), n * sizeof(double), 0);
  Parallel::Broadcast(r.reservoir[0].data(), n * sizeof(double), 0);
  Parallel::Broadcast(r.flow.data(), n * sizeof(RiverflowEntry), 0);
}

// The application's wiring on a process other than 0, where the routing
// does not run and hands null.
void WireWithoutRouting(IrrigationRouting& r, irrigationclass& m) {
  m.SetRiverflowTable(r.flow.data());
  m.SetTotalRunoffArray(nullptr);
  m.LinkSoilTracerStorage();
  m.SetMaxIrrigationArrays(nullptr, nullptr);
  m.SetRoutingTargets(nullptr);
  m.SetAbfrelArray(nullptr);
}

void ExpectDividedAsOneProcess(bool routingOnEveryProcess) {
  SetUpRun run(kIrrigationBasin, 1000);
  kalmo_test::TempDir dir;
  kalmo_test::WriteTextFile(dir.file("run.ctl"), kSection);
  kalmo_test::GiveIrrigationGrids(run, kIrrigationBasin);
  IrrigationTable table = kalmo_test::IrrigationEntries();
  kalmo_test::CapturedLog twinLog;
  SubModelArgs divided = kalmo_test::SubModelArgsOf(run.d, run.run.registry.data(), run.run.log,
                                                    dir.file("run.ctl"), &run.outputDirectory);
  SubModelArgs single =
      kalmo_test::SubModelArgsOf(*run.twin.d, run.twin.table.data(), &twinLog.log(),
                                 dir.file("run.ctl"), &run.twin.outputDirectory);
  const int rows = run.d.nrows, cols = run.d.ncols;
  int error = -1, twinError = -1;
  irrigationclass model(error, divided, &table);
  ASSERT_EQ(error, 0) << run.run.captured.console();
  // The twin holds every row and no division: one process's run.
  irrigationclass twin(twinError, single, &table);
  ASSERT_EQ(twinError, 0) << twinLog.console();
  // An evaporating tracer mixes in the soil stack's level 1, another
  // tracer the soil's concentration grid.
  TracerTable tracers{TracerRecord{}, Tracer(true), Tracer(false)};
  TracerTable twinTracers = tracers;
  std::vector<std::tuple<Stack, int, int>> stacks;
  for (int t = 1; t <= 2; ++t) {
    const std::string id = std::to_string(t);
    run.Give("concflux_tracer_" + id + "_input", "in" + id,
             [t](int r, int c) { return 100.0 * t + r + 0.1 * c; });
    run.Give("concstor_tracer_" + id + "_unsatzon_model", "soil" + id,
             [t](int r, int c) { return 1000.0 * t + r + 0.01 * c; });
  }
  for (auto [d, registry, lo, hi] :
       {std::tuple{&run.d, run.run.registry.data(), run.run.lo(), run.run.hi()},
        std::tuple{run.twin.d.get(), run.twin.table.data(), 1, rows}}) {
    const Stack s = d->Alloc3DMatrix(lo, hi, 1, cols, 2, rows);
    for (int r = lo; r <= hi; ++r)
      for (int c = 1; c <= cols; ++c)
        for (int l = 0; l <= 2; ++l) s[r][c][l] = 5000.0 + 10 * l + r + 0.01 * c;
    GridEntry& e = registry[RegistryIndex(*d, "concstor_tracer_1_unsatzon_model")];
    e.stack = s;
    e.levels = 2;
    stacks.emplace_back(s, lo, hi);
  }
  model.InitTracers(error, 2, &tracers, nullptr, 0);
  ASSERT_EQ(error, 0) << run.run.captured.console();
  twin.InitTracers(twinError, 2, &twinTracers, nullptr, 0);
  ASSERT_EQ(twinError, 0) << twinLog.console();
  IrrigationRouting routing(run.d.nzones, 2, *run.d.zoneCodeMap);
  IrrigationRouting twinRouting(run.d.nzones, 2, *run.d.zoneCodeMap);
  if (routingOnEveryProcess || run.rank == 0)
    routing.Wire(model);
  else
    WireWithoutRouting(routing, model);
  twinRouting.Wire(twin);

  const std::vector<std::string> changing = {"SB_1_grid", "ETR2ETP", "precipitation",
                                             "irrigation_amounts"};
  for (int step = 0; step < 6; ++step) {
    SCOPED_TRACE("step " + std::to_string(step));
    for (const std::string& n : changing) {
      kalmo_test::SetStepValues(run.Entry(n), kIrrigationBasin, step);
      kalmo_test::SetStepValues(run.twin.Entry(n), kIrrigationBasin, step);
    }
    for (const std::string& n : kOwnRowGrids) SpoilForeignCells(run, n);
    routing.Refill(step, *run.d.zoneCodeMap);
    twinRouting.Refill(step, *run.d.zoneCodeMap);
    model.RunStep(step, 15, 5, 2001);
    if (run.rank == 0) twin.RunStep(step, 15, 5, 2001);
    for (const char* n : {"precipitation", "irrigation_amounts", "concflux_tracer_1_irrigation",
                          "concflux_tracer_2_irrigation"}) {
      ShareTwinGrid(run.twin.Get(n), rows, cols);
      EXPECT_GT(run.ExpectLikeTwin(n, run.run.lo(), run.run.hi(),
                                   [&](int r, int c) { return run.Own(r, c); }),
                0)
          << n;
    }
    ExpectDemandsLikeTwin(model, twin, run.d.nzones);
    ShareTwinRouting(twinRouting);
    const bool holdsRouting = routingOnEveryProcess || run.rank == 0;
    for (int z = 1; z <= run.d.nzones; ++z) {
      if (holdsRouting) {
        EXPECT_EQ(routing.river[0][z], twinRouting.river[0][z]) << z;
        EXPECT_EQ(routing.reservoir[0][z], twinRouting.reservoir[0][z]) << z;
      }
      EXPECT_EQ(routing.flow[z].flowm3s, twinRouting.flow[z].flowm3s) << z;
      EXPECT_EQ(routing.flow[z].flow_mm[0], twinRouting.flow[z].flow_mm[0]) << z;
    }
  }
  model.FreeTracers();
  twin.FreeTracers();
  model.Cleanup();
  twin.Cleanup();
  run.d.Free3DMatrix(std::get<0>(stacks[0]), std::get<1>(stacks[0]), std::get<2>(stacks[0]));
  run.twin.d->Free3DMatrix(std::get<0>(stacks[1]), std::get<1>(stacks[1]), std::get<2>(stacks[1]));
}

}  // namespace

// The routing's arrays on every process, or on process 0 alone as the
// application hands them.
TEST(IrrigationMpi, DividedAsOneProcessBitForBit) {
  for (bool routingOnEveryProcess : {true, false}) {
    SCOPED_TRACE(routingOnEveryProcess ? "routing on every process" : "routing on process 0");
    ExpectDividedAsOneProcess(routingOnEveryProcess);
  }
}
